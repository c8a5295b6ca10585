# What pytest needs before the tests: the collection's name importable (ansible-test units
# makes it so; plain pytest, as pytest.sh runs it, needs the folder that holds
# ansible_collections/ on the path), and the fixture host.
import os
import sys

import pytest

# The folder that holds ansible_collections/, six up from here.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), *[".."] * 6))

from ansible_collections.ipv6seq.ipv6_seq.tests.unit.plugins.host import Host  # noqa: E402


@pytest.fixture
def host(tmp_path):
    """host(**arguments): a Host in a folder of the test's own."""
    made = []

    def make(**arguments):
        folder = tmp_path / str(len(made))
        folder.mkdir()
        made.append(Host(folder, **arguments))
        return made[-1]
    return make
