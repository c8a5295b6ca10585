"""Checks a collection's changelogs/changelog.yaml against antsibull-changelog's format and its
changelogs/config.yaml, and that the collection's own version (galaxy.yml's, or MANIFEST.json's
once built) has a release there; prints one line a finding, nothing when it holds.

usage: changelog_lint.py COLLECTION_DIR
"""
import datetime
import json
import os
import re
import sys

import yaml

SEMVER = re.compile(r"^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?$")
RELEASE_KEYS = {"changes", "modules", "plugins", "objects", "release_date", "codename", "fragments"}


def load(path):
    with open(path, encoding="utf-8") as stream:
        return yaml.safe_load(stream)


def entries(where, listed, keys):
    """The findings in a list of plugins or objects, each a mapping with these keys."""
    if not isinstance(listed, list):
        return [f"{where}: not a list"]
    return [f"{where}[{i}]: keys {sorted(entry) if isinstance(entry, dict) else entry!r}, want {sorted(keys)}"
            for i, entry in enumerate(listed) if not isinstance(entry, dict) or set(entry) != keys]


def release_findings(version, release, sections, config):
    """The findings in one release."""
    where = f"releases.{version}"
    if not SEMVER.match(str(version)):
        return [f"{where}: not a semantic version"]
    if not isinstance(release, dict):
        return [f"{where}: not a mapping"]
    found = [f"{where}.{key}: not a key of a release" for key in sorted(set(release) - RELEASE_KEYS)]
    try:
        datetime.date.fromisoformat(str(release.get("release_date")))
    except ValueError:
        found.append(f"{where}.release_date: {release.get('release_date')!r} is no date")
    for section, text in (release.get("changes") or {}).items():
        if section not in sections:
            found.append(f"{where}.changes.{section}: not a section of config.yaml")
        elif section == config["prelude_section_name"]:
            if not isinstance(text, str) or not text:
                found.append(f"{where}.changes.{section}: not a text")
        elif not isinstance(text, list) or not all(isinstance(line, str) and line for line in text):
            found.append(f"{where}.changes.{section}: not a list of texts")
    found += entries(f"{where}.modules", release.get("modules", []), {"name", "namespace", "description"})
    for kind, listed in (release.get("plugins") or {}).items():
        found += entries(f"{where}.plugins.{kind}", listed, {"name", "namespace", "description"})
    for kind, listed in (release.get("objects") or {}).items():
        found += entries(f"{where}.objects.{kind}", listed, {"name", "description"})
    return found


def findings(collection):
    """What is wrong with the collection's changelog, one text a finding."""
    config = load(f"{collection}/changelogs/config.yaml")
    changelog = load(f"{collection}/changelogs/changelog.yaml")
    if os.path.exists(f"{collection}/galaxy.yml"):
        version = load(f"{collection}/galaxy.yml")["version"]
    else:
        with open(f"{collection}/MANIFEST.json", encoding="utf-8") as stream:
            version = json.load(stream)["collection_info"]["version"]
    sections = {name for name, _ in config["sections"]}
    sections |= {config["prelude_section_name"], config.get("trivial_section_name", "trivial")}
    if not isinstance(changelog, dict) or set(changelog) != {"ancestor", "releases"}:
        return ["changelog.yaml: not a mapping of ancestor and releases"]
    found = []
    for name, release in (changelog["releases"] or {}).items():
        found += release_findings(name, release, sections, config)
    if version not in (changelog["releases"] or {}):
        found.append(f"releases: no {version}, the collection's version")
    return found


if __name__ == "__main__":
    print("\n".join(findings(sys.argv[1])), end="")
