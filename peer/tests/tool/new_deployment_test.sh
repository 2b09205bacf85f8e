#!/usr/bin/env bash
# End to end with a fresh deployment: talvex-peer makes it, the library is configured and built
# with it, and envelopes of every format go both ways between the tool and that build.
#   new_deployment_test.sh TALVEX-PEER SOURCE-DIR LIBRARY-TARGET
set -eu
source "$(dirname "${BASH_SOURCE[0]}")/../support/test_lib.sh"
TOOL=$1
SRC=$2
LIBRARY_TARGET=$3
make_work_dir
cd "$WORK"

"$TOOL" deployment new dep > /dev/null
# The check configure runs accepts the new file, and prints the fingerprint the tool prints.
cmake -DTALVEX_DEPLOYMENT="$WORK/dep/deployment.json" -DOUT="$WORK/check.h" \
      -P "$SRC/cmake/CheckDeployment.cmake" > check.log
configured=$(sed -n 's/^-- Deployment fingerprint: //p' check.log)
printed=$("$TOOL" deployment fingerprint dep/deployment.json)
if [ -z "$configured" ] || [ "$configured" != "$printed" ]; then
  die "fingerprint: configure \"$configured\", talvex-peer \"$printed\""
fi
# Warnings are the concern of the regular builds; this one is about the deployment.
cmake -S "$SRC" -B build -DCMAKE_BUILD_TYPE=Release -DTALVEX_BUILD_PEER=ON \
      -DTALVEX_BUILD_TESTS=OFF -DTALVEX_BUILD_JNI_TESTS=OFF -DTALVEX_WERROR=OFF \
      -DTALVEX_DEPLOYMENT="$WORK/dep/deployment.json" > configure.log 2>&1 ||
  { cat configure.log; exit 1; }
cmake --build build -j4 --target "$LIBRARY_TARGET" talvex-lib-driver > build.log 2>&1 ||
  { tail -50 build.log; exit 1; }
LIB=$(find build -name talvex-lib-driver -type f | head -n 1)
T() { "$TOOL" --deployment dep/deployment.json "$@"; }
K=0f0e0d0c0b0a09080706050403020100

head -c 1000 /dev/urandom > pay.bin
check() {  # NAME DRIVER-OUTPUT
  [ "$(head -n 1 "$2")" = "$K" ] || die "$1: session key"
  tail -c +34 "$2" | cmp -s - pay.bin || die "$1: payload"
}

T aes seal --key $K pay.bin -o e.bin
"$LIB" aes-open < e.bin > got.bin
check "aes to the library" got.bin
"$LIB" aes-seal 2 $K < pay.bin > e.bin
T aes open e.bin | cmp -s - pay.bin || die "aes v2 from the library"

T text seal --key $K pay.bin -o t.txt
"$LIB" text-open < t.txt > got.bin
check "text to the library" got.bin
"$LIB" text-seal 1 $K < pay.bin > t.txt
T text open t.txt | cmp -s - pay.bin || die "text from the library"

T rsa seal --key dep/open-key.pem --session-key $K pay.bin -o r.bin
"$LIB" rsa-open < r.bin > got.bin
check "rsa to the library" got.bin
"$LIB" rsa-seal $K < pay.bin > r.bin
T rsa open --key dep/seal-key.pem r.bin | cmp -s - pay.bin ||
  die "rsa from the library"

# The development deployment's keys do not fit this build.
if T rsa open --key "$SRC/deploy/dev/seal-key.pem" r.bin > /dev/null 2>&1; then
  die "the development key opened an envelope of the new deployment"
fi
echo "new deployment works end to end"
