"""Which Debian packages the suite's tests say they need, against what scripts/test installs.

A test says what it needs where it says what it lacks: "(Debian package NAME)" or "(Debian
packages A, B)" in the text it skips or fails with. scripts/test installs test_packages
before the dev tests and stage_packages after them, so a package that a dev test names must
be in test_packages, and one that any other test names in either list.

needs.py TESTS_JSON SOURCE_DIR DEV_EXCLUDE_LABEL TEST_PACKAGES STAGE_PACKAGES prints one line
a package that is missing so, and nothing where none is. TESTS_JSON is what
`ctest -N --show-only=json-v1` printed, DEV_EXCLUDE_LABEL the label that the dev preset
leaves out, and the two lists are blank-separated.
"""

import functools
import json
import pathlib
import re
import sys

DECLARED = re.compile(r"\(Debian packages? ([a-z0-9][a-z0-9+.-]*(?:, [a-z0-9][a-z0-9+.-]*)*)\)")
# What a script sources, relative to itself, to the script that ctest runs, or to the clone.
SOURCED = re.compile(
    r'^\s*source "(\$\(dirname "\$(0|\{BASH_SOURCE\[0\]\})"\)|\$source_dir)/([^"$]+)"', re.M)


def script_files(script, root):
    """The script and every file it sources, followed to the end."""
    seen, todo = [], [script]
    while todo:
        path = todo.pop()
        if path in seen or not path.is_file():
            continue
        seen.append(path)
        for base, _, rest in SOURCED.findall(path.read_text()):
            if base == "$source_dir":
                todo.append(root / rest)
            elif base.endswith("{BASH_SOURCE[0]})\")"):
                todo.append((path.parent / rest).resolve())
            else:
                todo.append((script.parent / rest).resolve())
    return seen


def test_files(test, root):
    """Who the test is and the source files whose words it runs: a shell script and what it
    sources, or, for a GoogleTest binary (named by the binary, not by each of its tests), the
    C++ sources of the tests, since every binary is a dev test's."""
    command = test.get("command") or []
    if len(command) >= 2 and command[1].endswith(".sh"):
        return test["name"], script_files(pathlib.Path(command[1]).resolve(), root)
    tests = root / "tests"
    return (pathlib.Path(command[0]).name if command else test["name"],
            sorted(p for p in tests.rglob("*") if p.suffix in (".cpp", ".h") and p.is_file()))


def labels(test):
    """The test's ctest labels."""
    for prop in test.get("properties", []):
        if prop["name"] == "LABELS":
            return prop["value"]
    return []


@functools.lru_cache(maxsize=None)
def declared(path):
    """The packages FILE names as needed (each file is read once, for many tests)."""
    found = []
    for group in DECLARED.findall(path.read_text(errors="replace")):
        found.extend(group.split(", "))
    return tuple(found)


def missing(tests, root, dev_exclude, test_packages, stage_packages):
    """One line for each package a test names that scripts/test does not install before it."""
    lines = []
    for test in tests:
        dev = dev_exclude not in labels(test)
        who, paths = test_files(test, root)
        for path in paths:
            for package in declared(path):
                if package in test_packages:
                    continue
                where = path.relative_to(root)
                if package in stage_packages and dev:
                    lines.append(f"{who} needs {package} ({where}), which scripts/test "
                                 "installs only after the dev tests (stage_packages)")
                elif package not in stage_packages:
                    lines.append(f"{who} needs {package} ({where}), which scripts/lib.sh "
                                 "does not list")
    return sorted(set(lines))


def main(argv):
    """Reads the arguments, prints what is missing."""
    tests_json, root, dev_exclude, test_packages, stage_packages = argv[1:6]
    with open(tests_json, encoding="utf-8") as file:
        tests = json.load(file)["tests"]
    for line in missing(tests, pathlib.Path(root).resolve(), dev_exclude,
                        test_packages.split(), stage_packages.split()):
        print(line)


if __name__ == "__main__":
    main(sys.argv)
