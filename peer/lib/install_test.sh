#!/usr/bin/env bash
# Installs the peer library into a temporary prefix, builds the example program against the
# installed package alone, as a C-only project (the CMake package, shared and static, and
# pkg-config, shared and static), and runs each build against the device library's driver: it
# opens what the device sealed and seals what the device opens.
#   install_test.sh BUILD_DIR EXAMPLE_DIR LIB_DRIVER DEV_DEPLOYMENT_DIR SHARED_LIBRARY
set -euo pipefail
build="$1" example="$2" driver="$3" dev="$4" shared="$5"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/test_lib.sh"

# Only the C interface is exported.
others="$(nm -D --defined-only "$shared" | awk '{ print $3 }' | grep -v '^talvex_peer_' || true)"
[[ -z "$others" ]] || die "exported beyond talvex_peer_*: $others"

prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" --component peer >/dev/null
libdir="$(dirname "$(find "$prefix" -name libtalvex_peer.a)")"
for f in include/talvex_peer.h "${libdir#"$prefix"/}/libtalvex_peer.so.2" \
         "${libdir#"$prefix"/}/cmake/TalvexPeer/TalvexPeerConfig.cmake" \
         "${libdir#"$prefix"/}/pkgconfig/talvex-peer.pc"; do
  [[ -e "$prefix/$f" ]] || die "not installed: $f"
done
# The static library, too, defines nothing global but the C interface: the primitives and the
# module are in it, local, so that it links beside the device library's static core.
symbols="$(nm "$libdir/libtalvex_peer.a")"
globals="$(nm -g --defined-only "$libdir/libtalvex_peer.a" | awk 'NF == 3 { print $3 }')"
others="$(grep -v '^talvex_peer_' <<<"$globals" || true)"
[[ -z "$others" ]] || die "libtalvex_peer.a defines beyond talvex_peer_*: $others"
grep -qx talvex_peer_new <<<"$globals" || die "libtalvex_peer.a: no talvex_peer_new"
grep -q ' t GB01$' <<<"$symbols" || die "libtalvex_peer.a: no local GB01"
# The soname carries the C interface's ABI number.
soname="$(readelf -d "$libdir/libtalvex_peer.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
abi="$(sed -n 's/^#define TALVEX_PEER_ABI \([0-9]*\)$/\1/p' "$prefix/include/talvex_peer.h")"
[[ -n "$abi" && "$soname" == "libtalvex_peer.so.$abi" ]] || die "soname $soname, ABI $abi"

# Warnings are errors for the example: the header's attributes must not trip a sound caller.
werror="-Wall -Wextra -Werror"
# No path into the source or build tree: the compiler sees the prefix only.
cmake -S "$example" -B "$tmp/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="$werror" \
  >"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; die "configure against the package"; }
cmake --build "$tmp/cmake" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; die "build"; }
pc_dir="$(dirname "$(find "$prefix" -name talvex-peer.pc)")"
# shellcheck disable=SC2046,SC2086
cc $werror -o "$tmp/pc_example" "$example/peer_example.c" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs talvex-peer) \
  -Wl,-rpath,"$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir talvex-peer)" \
  || die "build with pkg-config"
# The static library from C alone, with what pkg-config --static lists (Libs.private and
# libcrypto's); the C compiler knows nothing of the C++ runtime.
# shellcheck disable=SC2046,SC2086
cc $werror -o "$tmp/pc_example_static" "$example/peer_example.c" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags talvex-peer) "$libdir/libtalvex_peer.a" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --static --libs-only-l talvex-peer | sed 's/-ltalvex_peer//') \
  >"$tmp/static.log" 2>&1 || { head -n 20 "$tmp/static.log"; die "static build with pkg-config"; }
if ldd "$tmp/pc_example_static" | grep -q libtalvex_peer; then
  die "the static build links the shared library"
fi
# A caller that ignores an opener's status is warned.
for opener in aes text rsa; do
  printf '#include <talvex_peer.h>\nvoid f(void) { talvex_peer_open_%s(0, 0, 0, 0, 0, 0, 0, 0, 0); }\n' \
    "$opener" >"$tmp/ignored.c"
  # shellcheck disable=SC2046
  if cc -c -Werror=unused-result -o "$tmp/ignored.o" "$tmp/ignored.c" \
    $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags talvex-peer) 2>"$tmp/ignored.log"; then
    die "ignoring the status of talvex_peer_open_$opener compiles without a warning"
  fi
  grep -q 'unused-result' "$tmp/ignored.log" || die "talvex_peer_open_$opener: $(cat "$tmp/ignored.log")"
done

key=000102030405060708090a0b0c0d0e0f
head -c 1000 /dev/urandom >"$tmp/payload"
ran=0
for prog in "$tmp/cmake/peer_example" "$tmp/cmake/peer_example_static" "$tmp/pc_example" \
  "$tmp/pc_example_static"; do
  run() { "$prog" "$dev/deployment.json" "$dev/seal-key.pem" "$dev/open-key.pem" "$@"; }
  # Device seals, the program opens.
  for v in 1 2; do
    "$driver" aes-seal "$v" "$key" <"$tmp/payload" | run open-aes >"$tmp/out"
    cmp -s "$tmp/out" "$tmp/payload" || die "$prog: open-aes of version $v"
    "$driver" text-seal "$v" "$key" <"$tmp/payload" | run open-text >"$tmp/out"
    cmp -s "$tmp/out" "$tmp/payload" || die "$prog: open-text of version $v"
  done
  "$driver" rsa-seal "$key" <"$tmp/payload" | run open-rsa >"$tmp/out"
  cmp -s "$tmp/out" "$tmp/payload" || die "$prog: open-rsa"
  # The program seals, the device opens (the device opens version 1 only); the driver prints
  # the session key and a line end before the payload.
  for op in "seal-aes 1:aes-open" "seal-text 1:text-open" "seal-rsa:rsa-open"; do
    # shellcheck disable=SC2086
    run ${op%%:*} <"$tmp/payload" | "$driver" "${op##*:}" | tail -c +34 >"$tmp/out"
    cmp -s "$tmp/out" "$tmp/payload" || die "$prog: ${op%%:*}, opened by the device"
  done
  # A refusal is a failure status and one line.
  if run open-aes <"$tmp/payload" 2>"$tmp/err"; then die "$prog: opened random bytes"; fi
  [[ "$(wc -l <"$tmp/err")" == 1 ]] || die "$prog: refusal is not one line: $(cat "$tmp/err")"
  ran=$((ran + 1))
done
[[ "$ran" == 4 ]] || die "ran $ran of 4 programs"
echo "ok: 4 programs built against the installed package"
