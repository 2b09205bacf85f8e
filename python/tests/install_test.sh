#!/usr/bin/env bash
# The Python package as an operator installs it, in both ways, each run with no variable that
# points at the library:
#   1. cmake --install: the package under the prefix finds the library installed beside it, and
#      still does once the prefix has moved;
#   2. pip install --no-build-isolation ./python in a venv (Debian's setuptools, offline),
#      against the library that pkg-config finds under that prefix.
# Then the library is taken away: the error names the ways to point at it.
#   install_test.sh BUILD_DIR SOURCE_DIR PYTHON DEPLOYMENT_FILE
set -euo pipefail
build="$1" source="$2" python="$3" deployment="$4"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A round trip, and where the library came from; nothing from the caller's environment.
check='
import sys, talvex_peer
peer = talvex_peer.Peer(deployment=sys.argv[1])
assert peer.open_aes(peer.seal_aes(b"installed", version=2)) == b"installed"
assert peer.open_text(peer.seal_text(b"installed")) == b"installed"
print(talvex_peer._INSTALLED_LIBRARY)
print(talvex_peer.__file__)
'
clean() { env -i PATH=/usr/bin:/bin "$@"; }

prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" --component peer >/dev/null
site="$(dirname "$(find "$prefix" -path '*/talvex_peer/__init__.py')")"
[[ -n "$site" && "$site" != . ]] || fail "cmake --install put no talvex_peer under $prefix"
site="$(dirname "$site")"
ls "$site"/talvex_peer/_peer.*.so >/dev/null || fail "no extension in $site/talvex_peer"
out="$(cd "$tmp" && clean PYTHONPATH="$site" "$python" -c "$check" "$deployment")" ||
  fail "the package cmake installed does not run"
[[ "$(sed -n 1p <<<"$out")" == "$prefix"/* ]] || fail "cmake's package loads $out"
mv "$prefix" "$tmp/moved"
site="${site/#$prefix/$tmp/moved}"
out="$(cd "$tmp" && clean PYTHONPATH="$site" "$python" -c "$check" "$deployment")" ||
  fail "the package cmake installed does not run once its prefix has moved"
[[ "$(sed -n 1p <<<"$out")" == "$tmp/moved"/* ]] || fail "moved, cmake's package loads $out"
mv "$tmp/moved" "$prefix"

"$python" -m venv --system-site-packages "$tmp/venv"
cp -r "$source/python" "$tmp/src"
pc_dir="$(dirname "$(find "$prefix" -name talvex-peer.pc)")"
(cd "$tmp" && PKG_CONFIG_PATH="$pc_dir" "$tmp/venv/bin/pip" install --no-build-isolation \
  --no-index --no-deps --quiet "$tmp/src") >"$tmp/pip.log" 2>&1 || {
  cat "$tmp/pip.log"
  fail "pip install"
}
rm -rf "$tmp/src"
out="$(cd "$tmp" && clean "$tmp/venv/bin/python" -c "$check" "$deployment")" ||
  fail "the package pip installed does not run"
[[ "$(sed -n 1p <<<"$out")" == "$prefix"/* ]] || fail "pip's package loads $out"
[[ "$(sed -n 2p <<<"$out")" == "$tmp/venv"/* ]] || fail "pip's package is not in the venv: $out"

# No library: the error names every way to point at one.
rm -f "$prefix"/lib*/libtalvex_peer.so*
if err="$(cd "$tmp" && clean "$tmp/venv/bin/python" -c "$check" "$deployment" 2>&1)"; then
  fail "ran with its library removed"
fi
for way in LibraryNotFound "$prefix" "library=" TALVEX_PEER_LIBRARY PKG_CONFIG_PATH \
  "cmake --install" LD_LIBRARY_PATH; do
  grep -qF -- "$way" <<<"$err" || fail "the error does not name $way: $err"
done
echo "ok: the package installed by cmake --install (in place and moved) and by pip ran"
