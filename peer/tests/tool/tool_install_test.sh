#!/usr/bin/env bash
# cmake --install puts talvex-peer under the prefix, with the rest of the peer, and it runs there.
#   tool_install_test.sh BUILD-DIR
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../support/test_lib.sh"
BUILD=$1
PREFIX=$(mktemp -d)
trap 'rm -rf "$PREFIX"' EXIT
for component in "" peer; do
  rm -rf "${PREFIX:?}"/*
  cmake --install "$BUILD" --prefix "$PREFIX" ${component:+--component "$component"} > /dev/null ||
    die "cmake --install ${component:+--component $component} failed"
  [ -x "$PREFIX/bin/talvex-peer" ] || fail "no bin/talvex-peer under the prefix (${component:-all})"
  "$PREFIX/bin/talvex-peer" --version | grep -qE '^talvex-peer [0-9]+\.[0-9]+\.[0-9]+$' ||
    fail "the installed talvex-peer --version: $("$PREFIX/bin/talvex-peer" --version 2>&1)"
done
if [ $FAILED = 0 ]; then echo "all tool install tests passed"; fi
exit $FAILED
