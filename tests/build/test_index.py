#!/usr/bin/env python3
"""Every ctest entry of the given build folders, less its path suffixes, is named in the test
index of docs/hacking.md (written in backticks, as `name`).

  test_index.py [--ctest CTEST] HACKING_MD BUILD_DIR...

The path suffixes are those one registration adds for the paths it runs on (`.soft`, `.ttable`,
`.xmm`) and for the tests that need the development deployment (`_dev_deployment`): the guide
names them once, with the registrations that make them. Every other entry is named whole. A
build folder that lists no entry, or that ctest cannot read, fails: nothing was checked there.
"""
import argparse
import json
import re
import subprocess
import sys

PATH_SUFFIXES = (".soft", ".ttable", ".xmm")
DEPLOYMENT_SUFFIX = "_dev_deployment"


def base_name(entry):
    """The entry's name without its path suffix and then its deployment suffix."""
    for suffix in PATH_SUFFIXES:
        if entry.endswith(suffix):
            entry = entry[: -len(suffix)]
            break
    if entry.endswith(DEPLOYMENT_SUFFIX):
        entry = entry[: -len(DEPLOYMENT_SUFFIX)]
    return entry


def entries(ctest, build_dir):
    """The names of the entries registered in build_dir, from ctest's own listing."""
    run = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"ctest cannot list the entries of {build_dir}: {run.stderr.strip()}")
    names = [t["name"] for t in json.loads(run.stdout).get("tests", [])]
    if not names:
        raise SystemExit(f"{build_dir} has no ctest entry (is it configured?)")
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ctest", default="ctest")
    parser.add_argument("guide")
    parser.add_argument("build_dirs", nargs="+")
    args = parser.parse_args()
    with open(args.guide, encoding="utf-8") as f:
        named = set(re.findall(r"`([^`\n]+)`", f.read()))
    missing = {}
    count = 0
    for build_dir in args.build_dirs:
        for entry in entries(args.ctest, build_dir):
            count += 1
            base = base_name(entry)
            if base not in named:
                missing.setdefault(base, {}).setdefault(entry, []).append(build_dir)
    for base, where in sorted(missing.items()):
        found = "; ".join(f"{e} in {', '.join(dirs)}" for e, dirs in sorted(where.items()))
        print(f"{args.guide}: `{base}` is named nowhere ({found}): add it to the test index "
              "(Tests > The entries, or its kind's list)", file=sys.stderr)
    if missing:
        return 1
    print(f"{count} entries of {len(args.build_dirs)} build folders, all named in {args.guide}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
