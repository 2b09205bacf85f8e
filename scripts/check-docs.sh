#!/usr/bin/env bash
# Runs every shell command of README.md and docs/*.md that is marked to run, and fails on a shell
# block without a marker (docs/hacking.md, "Shell commands in the docs"). Needs the dev build
# (the test command's dev step, or cmake --preset dev && cmake --build --preset dev): its peer
# tool is on PATH for the blocks, and the blocks use build/dev as it is.
#   scripts/check-docs.sh [--list] [--keep] [PAGE...]   (default: README.md docs/*.md)
# Environment: TALVEX_DOCS_BUILD_DIR (default build/dev), TALVEX_JOBS (parallelism of the builds
# the blocks make, default 6).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
source scripts/common.sh

build_dir="${TALVEX_DOCS_BUILD_DIR:-build/dev}"
if [[ ! -x "$build_dir/peer/tool/talvex-peer" ]]; then
  talvex_die "no dev build in $build_dir (its peer tool is missing): run cmake --preset dev && cmake --build --preset dev first"
fi
JAVA_HOME="$(talvex_java_home)" && export JAVA_HOME

# The checker's own tests first: a checker that no longer finds a fault would pass any page.
python3 -m unittest -q tests/docs/check_docs_test.py 2>&1 | tail -n 3 >&2 || {
  python3 -m unittest tests/docs/check_docs_test.py >&2 || true
  talvex_die "the docs checker's own tests fail"
}

opts=()
while [[ $# -gt 0 && "$1" == --* ]]; do opts+=("$1"); shift; done
if [[ $# -eq 0 ]]; then set -- README.md docs/*.md; fi
exec python3 tests/docs/check_docs.py --repo "$repo" --build-dir "$build_dir" "${opts[@]}" "$@"
