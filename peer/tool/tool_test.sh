#!/usr/bin/env bash
# Tests of talvex-peer: its main paths against the library (through talvex-lib-driver), and each
# error path's message and exit status.
#   tool_test.sh TALVEX-PEER TALVEX-LIB-DRIVER DEV-DEPLOYMENT-DIR
set -u
TOOL=$1
LIB=$2
DEV=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
FAILED=0

fail() {
  echo "FAIL: $*" >&2
  FAILED=1
}

# expect STATUS TEXT COMMAND...: the command exits with STATUS and its standard error (or, for
# status 0, its standard output) contains TEXT.
expect() {
  local want=$1 text=$2
  shift 2
  "$@" > out.txt 2> err.txt
  local got=$?
  local where=err.txt
  [ "$want" = 0 ] && where=out.txt
  if [ "$got" != "$want" ]; then
    fail "$* exited $got, wanted $want: $(head -c 300 err.txt)"
  elif [ -n "$text" ] && ! grep -qF -- "$text" "$where"; then
    fail "$*: \"$text\" not in: $(head -c 300 $where)"
  elif [ "$want" != 0 ] && [ "$(wc -l < err.txt)" != 1 ]; then
    fail "$*: wanted one line on standard error, got: $(cat err.txt)"
  fi
}

hex_of() { od -An -v -tx1 "$1" | tr -d ' \n'; }

SEAL_KEY=$DEV/seal-key.pem
OPEN_KEY=$DEV/open-key.pem
K=00112233445566778899aabbccddeeff

# ---- help and usage ----
expect 0 "usage: talvex-peer" "$TOOL" --help
for c in b64 aes text rsa inspect deployment; do
  expect 0 "usage: talvex-peer $c" "$TOOL" $c --help
  expect 0 "usage: talvex-peer $c" "$TOOL" help $c
done
expect 2 "no command (see talvex-peer --help)" "$TOOL"
expect 2 "unknown command frob" "$TOOL" frob
expect 2 "unknown option --frob" "$TOOL" aes seal --frob
expect 2 "aes needs an action" "$TOOL" aes
expect 2 "unknown action aes close" "$TOOL" aes close
expect 2 "aes open takes no option --v2" "$TOOL" aes open --v2
expect 2 "--key needs 32 hexadecimal digits" "$TOOL" aes seal --key 1234 /dev/null
expect 2 "--variant needs a number" "$TOOL" b64 encode --variant x
expect 2 "--variant needs a number" "$TOOL" b64 encode --variant 4294967296
expect 2 "rsa open needs --key SEAL-KEY.pem" "$TOOL" rsa open
expect 2 "--deployment needs a value" "$TOOL" aes open --deployment
expect 2 "too many arguments: b" "$TOOL" aes open a b
expect 2 "deployment new needs one directory" "$TOOL" deployment new

# ---- bad input ----
printf 'payload' > p.bin
expect 3 "deployment /nonexistent.json: cannot be read" "$TOOL" --deployment /nonexistent.json aes seal p.bin
sed 's/"mWf1/"mmf1/' "$DEV/deployment.json" > bad.json
expect 3 "b64.alphabet: symbol \"m\" appears more than once" "$TOOL" --deployment bad.json aes seal p.bin
: > empty.bin
expect 3 "a payload of 0 bytes has no envelope" "$TOOL" aes seal empty.bin
expect 3 "nothing to encode" "$TOOL" b64 encode empty.bin
printf 'xyz' > nothex.txt
expect 3 "not hexadecimal text" "$TOOL" aes seal --in-hex nothex.txt
expect 3 "this is the key of rsa.open_modulus" "$TOOL" rsa open --key "$OPEN_KEY" p.bin
expect 3 "this is the key of rsa.seal_modulus" "$TOOL" rsa seal --key "$SEAL_KEY" p.bin
expect 3 "not an unencrypted PEM private key" "$TOOL" rsa seal --key p.bin p.bin
printf 'AAAA!' > bad.txt
expect 3 "marker symbol \"!\"" "$TOOL" b64 decode bad.txt
expect 1 "cannot read missing.bin" "$TOOL" aes seal missing.bin
expect 1 "cannot write nodir/out.bin" "$TOOL" aes seal p.bin -o nodir/out.bin

# ---- envelopes that do not open ----
"$TOOL" aes seal --key $K p.bin -o e.bin
head -c 35 e.bin > short.bin
expect 4 "too short for an AES envelope: 35 bytes" "$TOOL" aes open short.bin
{ printf '\x00\x00\x00\x02'; tail -c +5 e.bin; } > flag.bin
expect 4 "does not open" "$TOOL" aes open flag.bin
printf 'mWf1A' > tiny.txt
expect 4 "decodes to 3 bytes, fewer than the 36" "$TOOL" text open tiny.txt
"$TOOL" rsa seal --key "$OPEN_KEY" p.bin -o to-device.bin
expect 4 "does not open: not an RSA envelope sealed for this key" "$TOOL" rsa open --key "$SEAL_KEY" to-device.bin
expect 4 "too short for an RSA envelope" "$TOOL" rsa open --key "$SEAL_KEY" e.bin

# A failed command leaves an existing output file as it was and no temporary file behind.
printf 'keep me' > kept.bin
expect 4 "does not open" "$TOOL" aes open flag.bin -o kept.bin
[ "$(cat kept.bin)" = "keep me" ] || fail "-o file changed by a failed command"
[ "$(ls | grep -c 'kept.bin.')" = 0 ] || fail "temporary output file left behind"
expect 0 "" "$TOOL" aes open e.bin -o kept.bin
[ "$(cat kept.bin)" = "payload" ] || fail "-o file not replaced"

# ---- hex in and out ----
expect 0 "" "$TOOL" aes seal --key $K --hex p.bin
[ "$(cat out.txt)" = "$(hex_of e.bin)" ] || fail "--hex output differs from the raw envelope"
hex_of e.bin > e.hex
expect 0 "payload" "$TOOL" aes open --in-hex e.hex
expect 0 "7061796c6f6164" "$TOOL" aes open --in-hex --hex e.hex
expect 0 "" "$TOOL" aes open --info --show-key e.bin
grep -q "version 1, 7 payload bytes" err.txt || fail "--info: $(cat err.txt)"
grep -q "session key $K" err.txt || fail "--show-key: $(cat err.txt)"

# ---- inspect ----
expect 0 "opens: version 1, 7 payload bytes, padding zero" "$TOOL" inspect e.bin
expect 0 "made for devices: opens with rsa.open_modulus, 7 payload bytes" "$TOOL" inspect to-device.bin
"$LIB" rsa-seal $K < p.bin > from-device.bin
expect 0 "opens with the private key of rsa.seal_modulus" "$TOOL" inspect from-device.bin
"$TOOL" text seal --v2 p.bin -o t.txt
expect 0 "opens: version 2, 7 payload bytes" "$TOOL" inspect t.txt
expect 0 "AES envelope: no" "$TOOL" inspect p.bin

# ---- the tool against the library, every format, both directions ----
# check_open NAME PAYLOAD OUTPUT-OF-DRIVER: the driver's output is the key line and the payload.
check_driver() {
  local name=$1 payload=$2 got=$3
  [ "$(head -n 1 "$got")" = "$K" ] || fail "$name: library gave session key $(head -n 1 "$got")"
  tail -c +34 "$got" | cmp -s - "$payload" || fail "$name: library gave another payload"
}
for n in 1 15 16 17 80 96 97 200 1000; do
  head -c $n /dev/urandom > pay.bin
  for v in 1 2; do
    flag=""; [ $v = 2 ] && flag=--v2
    # Same key and payload: the same envelope from both sides.
    "$TOOL" aes seal $flag --key $K pay.bin -o peer.bin || fail "aes seal v$v n=$n"
    "$LIB" aes-seal $v $K < pay.bin > lib.bin
    cmp -s peer.bin lib.bin || fail "aes v$v n=$n: envelopes differ"
    "$TOOL" aes open lib.bin | cmp -s - pay.bin || fail "aes open v$v n=$n"
    "$TOOL" text seal $flag --key $K pay.bin -o peer.txt || fail "text seal v$v n=$n"
    "$LIB" text-seal $v $K < pay.bin > lib.txt
    cmp -s peer.txt lib.txt || fail "text v$v n=$n: texts differ"
    "$TOOL" text open lib.txt | cmp -s - pay.bin || fail "text open v$v n=$n"
  done
  "$LIB" aes-open < peer.bin > /dev/null && fail "library opened a version 2 envelope"
  "$TOOL" aes seal --key $K pay.bin -o peer.bin
  "$LIB" aes-open < peer.bin > got.bin || fail "library refused the tool's aes envelope n=$n"
  check_driver "aes n=$n" pay.bin got.bin
  "$TOOL" text seal --key $K pay.bin -o peer.txt
  "$LIB" text-open < peer.txt > got.bin || fail "library refused the tool's text envelope n=$n"
  check_driver "text n=$n" pay.bin got.bin
  "$TOOL" rsa seal --key "$OPEN_KEY" --session-key $K pay.bin -o peer.bin
  "$LIB" rsa-open < peer.bin > got.bin || fail "library refused the tool's rsa envelope n=$n"
  check_driver "rsa n=$n" pay.bin got.bin
  "$LIB" rsa-seal $K < pay.bin > lib.bin
  "$TOOL" rsa open --key "$SEAL_KEY" --show-key lib.bin 2> key.txt | cmp -s - pay.bin ||
    fail "rsa open n=$n"
  grep -q "session key $K" key.txt || fail "rsa open n=$n: $(cat key.txt)"
done

# The largest payload, once each way.
head -c 16777215 /dev/urandom > big.bin
"$TOOL" aes seal --key $K big.bin -o big.env
[ "$(stat -c %s big.env)" = 16777236 ] || fail "largest envelope has the wrong size"
"$LIB" aes-open < big.env > got.bin || fail "library refused the largest envelope"
check_driver "largest" big.bin got.bin
"$LIB" aes-seal 2 $K < big.bin > big.env
"$TOOL" aes open big.env | cmp -s - big.bin || fail "tool did not open the largest envelope"
head -c 16777216 /dev/urandom > toobig.bin
expect 3 "a payload of 16777216 bytes has no envelope" "$TOOL" aes seal toobig.bin
rm -f big.bin big.env toobig.bin got.bin

# ---- b64 ----
head -c 100 /dev/urandom > pay.bin
for variant in 0 1 64 0xffffffff; do
  "$TOOL" b64 encode --variant $variant pay.bin > b.txt
  printf '\n' >> b.txt
  "$TOOL" b64 decode --variant $variant b.txt | cmp -s - pay.bin || fail "b64 variant $variant"
done

# ---- deployment new ----
expect 0 "wrote new/deployment.json" "$TOOL" deployment new new
for f in seal-key.pem open-key.pem; do
  [ "$(stat -c %a new/$f)" = 600 ] || fail "new/$f has mode $(stat -c %a new/$f)"
done
[ "$(stat -c %a new/deployment.json)" = 644 ] || fail "deployment.json mode"
ls new | grep -q XXXX && fail "temporary files left in new/"
cp new/deployment.json before.json
expect 3 "new/deployment.json already exists; not overwritten" "$TOOL" deployment new new
cmp -s before.json new/deployment.json || fail "deployment new changed an existing file"
"$TOOL" --deployment new/deployment.json aes seal --v2 p.bin -o n.bin
"$TOOL" --deployment new/deployment.json aes open n.bin | grep -q payload || fail "new deployment"
# Under another deployment the header still unmasks, but the payload is garbage: a warning.
"$TOOL" aes open n.bin > /dev/null 2> err.txt || fail "aes open under another deployment"
grep -q "warning: the bytes after the payload are not zero" err.txt || fail "no warning: $(cat err.txt)"
"$TOOL" --deployment new/deployment.json rsa seal --key new/open-key.pem p.bin -o n.bin
expect 0 "made for devices" "$TOOL" --deployment new/deployment.json inspect n.bin
expect 3 "its modulus is not the deployment's rsa.seal_modulus" "$TOOL" rsa open --key new/seal-key.pem n.bin
alpha=$(sed -n 's/.*"alphabet": "\([^"]*\)".*/\1/p' new/deployment.json)
[ "$(printf %s "$alpha" | fold -w1 | sort -u | wc -l)" = 64 ] || fail "alphabet $alpha"

if [ $FAILED = 0 ]; then echo "all tool tests passed"; fi
exit $FAILED
