"""Which Debian packages the suite's tests say they need, against what scripts/test installs.

A test says what it needs where it says what it lacks: "(Debian package NAME)" or "(Debian
packages A, B)" in the text it skips or fails with. scripts/test installs test_packages
before the dev tests and stage_packages after them, so a package that a dev test names must
be in test_packages, and one that any other test names in either list. The same holds for
the scripts that scripts/test runs itself (its stages): by where it runs them, before or
after it installs stage_packages.

needs.py TESTS_JSON COMPILE_COMMANDS SOURCE_DIR DEV_EXCLUDE_LABEL TEST_PACKAGES
STAGE_PACKAGES prints one line a package that is missing so, and nothing where none is.
TESTS_JSON is what `ctest -N --show-only=json-v1` printed, COMPILE_COMMANDS the build's
compile_commands.json (which sources make which test binary), DEV_EXCLUDE_LABEL the label
that the dev preset leaves out, and the two lists are blank-separated.
"""

import functools
import json
import pathlib
import re
import shlex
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


# A quoted #include, looked for beside the file and then in tests/ (the binaries' include path).
INCLUDED = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def binary_sources(compile_commands):
    """Each target's C++ sources, by target name: the folder its objects go to is
    CMakeFiles/TARGET.dir."""
    sources = {}
    for entry in compile_commands:
        args = shlex.split(entry["command"])
        output = entry.get("output") or args[args.index("-o") + 1]
        target = [part[:-len(".dir")] for part in pathlib.PurePath(output).parts
                  if part.endswith(".dir")]
        if target:
            path = pathlib.Path(entry["directory"], entry["file"]).resolve()
            sources.setdefault(target[0], []).append(path)
    return sources


def cpp_files(sources, root):
    """The sources and the headers of the clone they include, followed to the end."""
    seen, todo = [], list(sources)
    while todo:
        path = todo.pop()
        if path in seen or not path.is_file():
            continue
        seen.append(path)
        for name in INCLUDED.findall(path.read_text(errors="replace")):
            for base in (path.parent, root / "tests"):
                if (base / name).is_file():
                    todo.append((base / name).resolve())
                    break
    return sorted(seen)


def test_files(test, root, sources):
    """Who the test is and the source files whose words it runs: a shell script and what it
    sources, or, for a GoogleTest binary (named by the binary, not by each of its tests), the
    C++ sources it is built from and the headers they include."""
    command = test.get("command") or []
    if len(command) >= 2 and command[1].endswith(".sh"):
        return test["name"], script_files(pathlib.Path(command[1]).resolve(), root)
    binary = pathlib.Path(command[0]).name if command else test["name"]
    return binary, cpp_files(sources.get(binary, []), root)


# A file of the clone that scripts/test runs, by its path from the clone's top.
RUN = re.compile(r"(?<![\w./-])((?:tests|scripts)/[\w./-]+)")
STAGE_INSTALL = 'ensure_packages "${stage_packages[@]}"'


def run_scripts(root):
    """What scripts/test runs itself, each as (path from the top, whether it runs before
    stage_packages are installed, as the dev tests do)."""
    before, _, after = (root / "scripts" / "test").read_text().partition(STAGE_INSTALL)
    found = []
    for part, dev in ((before, True), (after, False)):
        for line in part.splitlines():
            if line.lstrip().startswith("#"):
                continue
            for word in RUN.findall(line):
                if word != "scripts/test" and (root / word).is_file() and (word, dev) not in found:
                    found.append((word, dev))
    return found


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


def missing(tests, sources, root, dev_exclude, lists):
    """One line for each package a test, or a script that scripts/test runs, names that
    scripts/test does not install before it; LISTS are test_packages and stage_packages."""
    test_packages, stage_packages = lists
    runs = [(dev_exclude not in labels(test),) + test_files(test, root, sources) for test in tests]
    runs += [(dev, f"scripts/test's {word}", script_files(root / word, root))
             for word, dev in run_scripts(root)]
    lines = []
    for dev, who, paths in runs:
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
    tests_json, compile_commands, root, dev_exclude, test_packages, stage_packages = argv[1:7]
    with open(tests_json, encoding="utf-8") as file:
        tests = json.load(file)["tests"]
    with open(compile_commands, encoding="utf-8") as file:
        sources = binary_sources(json.load(file))
    for line in missing(tests, sources, pathlib.Path(root).resolve(), dev_exclude,
                        (test_packages.split(), stage_packages.split())):
        print(line)


if __name__ == "__main__":
    main(sys.argv)
