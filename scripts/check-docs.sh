#!/usr/bin/env bash
# The test command's docs step: runs every shell block of README.md and docs/*.md marked
# <!-- docs: run --> as written, in a scratch copy of the tree, and fails on a block without a
# sound marker (docs/hacking.md, "Commands in the docs"). Needs the dev build (its peer tool is
# on PATH for the blocks, and build/dev is used as it is) and the builds a block names.
#   scripts/check-docs.sh [--keep] [PAGE...]        (default: README.md docs/*.md)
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
if ! out="$(python3 tests/docs/check_docs_test.py 2>&1)"; then
  printf '%s\n' "$out" >&2
  talvex_die "the docs checker's own tests fail (tests/docs/check_docs_test.py)"
fi

exec python3 tests/docs/check_docs.py --run --repo "$repo" --build-dir "$build_dir" "$@"
