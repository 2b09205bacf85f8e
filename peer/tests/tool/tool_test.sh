#!/usr/bin/env bash
# Tests of talvex-peer: its main paths against the library (through talvex-lib-driver), and each
# error path's message and exit status.
#   tool_test.sh TALVEX-PEER TALVEX-LIB-DRIVER DEV-DEPLOYMENT-DIR
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../support/test_lib.sh"
TOOL=$1
LIB=$2
DEV=$3
# The tool's tables of commands and of options, which the option cross-check below reads.
TOOL_SOURCES=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tool" && pwd)
make_work_dir
cd "$WORK"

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

# xor_byte FILE OFFSET MASK OUT: a copy of FILE with one byte changed.
xor_byte() {
  python3 -c '
import sys
b = bytearray(open(sys.argv[1], "rb").read())
b[int(sys.argv[2])] ^= int(sys.argv[3], 0)
open(sys.argv[4], "wb").write(b)' "$@"
}

# Every command but deployment takes the deployment from here unless --deployment names one.
export TALVEX_DEPLOYMENT=$DEV/deployment.json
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
expect 2 "rsa open needs --key-file SEAL-KEY.pem" "$TOOL" rsa open
expect 2 "--deployment needs a value" "$TOOL" aes open --deployment
expect 2 "too many arguments: b" "$TOOL" inspect a b
expect 2 "several inputs need --out-dir DIR" "$TOOL" aes open a b
expect 2 "deployment new needs one directory" "$TOOL" deployment new
expect 2 "deployment fingerprint needs one file" "$TOOL" deployment fingerprint

# The deployment is never implied, and no option takes an empty value.
expect 2 "no deployment: give --deployment FILE or set TALVEX_DEPLOYMENT" \
  env -u TALVEX_DEPLOYMENT "$TOOL" aes open /dev/null
expect 2 "no deployment" env TALVEX_DEPLOYMENT= "$TOOL" inspect /dev/null
for opt in --deployment -o --out-dir --key --session-key --variant; do
  expect 2 "$opt needs a value; it is empty" "$TOOL" aes seal "$opt" "" /dev/null
done

# ---- bad input ----
printf 'payload' > p.bin
# A file that cannot be read says why.
expect 3 "deployment /nonexistent.json: cannot be read: No such file or directory" \
  "$TOOL" --deployment /nonexistent.json aes seal p.bin
expect 3 "deployment /: cannot be read: Is a directory" "$TOOL" --deployment / aes seal p.bin
expect 3 "key /nonexistent.pem: cannot be read: No such file or directory" \
  "$TOOL" rsa open --key-file /nonexistent.pem p.bin
sed 's/"mWf1/"mmf1/' "$DEV/deployment.json" > bad.json
expect 3 "b64.alphabet: symbol \"m\" appears more than once" "$TOOL" --deployment bad.json aes seal p.bin
sed 's/"aes_wrap_v1": {/&"offset": "0x01", /' "$DEV/deployment.json" > twice.json
expect 3 "aes_wrap_v1.offset: given more than once" "$TOOL" --deployment twice.json aes seal p.bin
: > empty.bin
expect 3 "a payload of 0 bytes has no envelope" "$TOOL" aes seal empty.bin
expect 3 "nothing to encode" "$TOOL" b64 encode empty.bin
printf 'xyz' > nothex.txt
expect 3 "not hexadecimal text" "$TOOL" aes seal --in-hex nothex.txt
expect 3 "this is the key of rsa.open_modulus" "$TOOL" rsa open --key-file "$OPEN_KEY" p.bin
expect 3 "this is the key of rsa.seal_modulus" "$TOOL" rsa seal --key-file "$SEAL_KEY" p.bin
expect 3 "not an unencrypted PEM private key" "$TOOL" rsa seal --key-file p.bin p.bin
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
"$TOOL" rsa seal --key-file "$OPEN_KEY" p.bin -o to-device.bin
# A length word that does not fit the envelope's size (7 becomes 39).
xor_byte e.bin 0 0x20 length.bin
expect 4 "does not open under this deployment: the header gives 39 payload bytes" \
  "$TOOL" aes open length.bin

# Every RSA envelope that does not open gets the same message, whatever failed: the size, the
# block's padding, its length word (sealed here with the public modulus alone), or the bytes
# after the payload.
RSA_REFUSAL="does not open: not an RSA envelope sealed for this deployment's rsa.seal_modulus"
python3 - "$DEV/deployment.json" length-rsa.bin <<'EOF'
import json, os, sys
n = int(json.load(open(sys.argv[1]))["rsa"]["seal_modulus"], 16)
message = (200).to_bytes(4, "little") + os.urandom(112)
block = b"\0\2" + bytes(b or 1 for b in os.urandom(9)) + b"\0" + message
open(sys.argv[2], "wb").write(pow(int.from_bytes(block, "big"), 65537, n).to_bytes(128, "big"))
EOF
head -c 200 /dev/urandom > p200.bin
"$LIB" rsa-seal $K < p200.bin > rsa200.bin
xor_byte rsa200.bin 239 0x01 tail-rsa.bin
: > first.txt
for bad in e.bin to-device.bin length-rsa.bin tail-rsa.bin; do
  expect 4 "$RSA_REFUSAL" "$TOOL" rsa open --key-file "$SEAL_KEY" $bad
  [ -s first.txt ] || cp err.txt first.txt
  cmp -s err.txt first.txt || fail "rsa open $bad: another message: $(cat err.txt)"
done
grep -q 200 first.txt && fail "the RSA refusal shows the decrypted length word"
expect 0 "" "$TOOL" rsa open --key-file "$SEAL_KEY" rsa200.bin

# A failed command leaves an existing output file as it was and no temporary file behind.
printf 'keep me' > kept.bin
expect 4 "does not open" "$TOOL" aes open flag.bin -o kept.bin
[ "$(cat kept.bin)" = "keep me" ] || fail "-o file changed by a failed command"
[ "$(ls | grep -c 'kept.bin.')" = 0 ] || fail "temporary output file left behind"
expect 0 "" "$TOOL" aes open e.bin -o kept.bin
[ "$(cat kept.bin)" = "payload" ] || fail "-o file not replaced"

# -o replaces a regular file (mode 0600) or makes a new one, and nothing else; "-" is standard
# output.
[ "$(stat -c %a kept.bin)" = 600 ] || fail "-o file has mode $(stat -c %a kept.bin)"
printf 'target' > target.bin
ln -s target.bin link.bin
mkfifo fifo
mkdir adir
expect 1 "cannot write link.bin: it is a symbolic link, not a regular file; not replaced" \
  "$TOOL" aes open e.bin -o link.bin
[ -L link.bin ] && [ "$(cat target.bin)" = target ] || fail "-o replaced a symbolic link"
expect 1 "cannot write fifo: it is a FIFO" timeout 60 "$TOOL" aes open e.bin -o fifo
[ -p fifo ] || fail "-o replaced a FIFO"
# A device node of the test's own where it can make one, so that a tool at fault replaces
# nothing of the machine's; otherwise /dev/null, whose folder this user cannot write to.
device=/dev/null
mknod null-device c 1 3 2> /dev/null && device=null-device
expect 1 "cannot write $device: it is a device" "$TOOL" aes open e.bin -o $device
[ -c $device ] || fail "-o replaced a device node"
expect 1 "cannot write adir: it is a directory" "$TOOL" aes open e.bin -o adir
expect 0 "payload" "$TOOL" aes open e.bin -o -
[ -e ./- ] && fail "-o - made a file named -"

# Messages show control characters and other bytes outside printable ASCII escaped.
sed 's/"mWf1/"\\u001bWf1/' "$DEV/deployment.json" > $'esc\x1b.json'
expect 3 'deployment esc\x1b.json: b64.alphabet: symbol "\x1b" at position 0' \
  "$TOOL" --deployment $'esc\x1b.json' aes seal p.bin
grep -q $'\x1b' err.txt && fail "a control character reached the message"
expect 1 'cannot read two\x0alines.bin' "$TOOL" aes open $'two\nlines.bin'

# ---- inputs are capped at the largest the command takes ----
# check_cap CAP WHAT COMMAND...: an input of CAP bytes is taken, one more is refused, and so is
# standard input that never ends.
check_cap() {
  local cap=$1 what=$2
  shift 2
  truncate -s $((cap + 1)) over.bin
  expect 3 "over.bin: larger than the largest $what ($cap bytes)" "$TOOL" "$@" over.bin
  truncate -s "$cap" at.bin
  "$TOOL" "$@" at.bin > /dev/null 2> err.txt
  grep -q "larger than" err.txt && fail "$*: refused an input of $cap bytes"
  expect 3 "standard input: larger than the largest $what" timeout 120 "$TOOL" "$@" < /dev/zero
  rm -f over.bin at.bin
}
check_cap 16777236 "AES envelope" aes open
check_cap 22369651 "text envelope" text open
check_cap 16777248 "RSA envelope" rsa open --key-file "$SEAL_KEY"
check_cap 16777215 "payload" rsa seal --key-file "$OPEN_KEY"
check_cap 22369651 "envelope" inspect
check_cap 67108944 "AES envelope as hexadecimal text" aes open --in-hex
# 300 MB through a pipe: no more than the cap (and what the pipe holds) is taken from it.
python3 - "$TOOL" <<'EOF' || fail "a piped input was read past the cap"
import subprocess, sys
p = subprocess.Popen([sys.argv[1], "aes", "open"], stdin=subprocess.PIPE,
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, bufsize=0)
chunk, sent = bytes(65536), 0
try:
    while sent < 300 << 20:
        sent += p.stdin.write(chunk)
    p.stdin.close()
except BrokenPipeError:
    pass
err = p.stderr.read().decode()
status = p.wait()
if status != 3 or sent >= 16777236 + (4 << 20):
    sys.exit(f"sent {sent} bytes, status {status}: {err.strip()}")
EOF

# ---- inspect names a kind only for a size it can have ----
truncate -s 16777236 z.bin
expect 0 "AES envelope: size fits a payload of 16777201 to 16777215 bytes" "$TOOL" inspect z.bin
truncate -s 16777248 z.bin
expect 0 "RSA envelope: size fits a payload of 16777201 to 16777215 bytes" "$TOOL" inspect z.bin
truncate -s 16777252 z.bin
expect 0 "AES envelope: no (16777252 bytes is more than the largest AES envelope, 16777236)" \
  "$TOOL" inspect z.bin
truncate -s 16777264 z.bin
expect 0 "RSA envelope: no (16777264 bytes is more than the largest RSA envelope, 16777248)" \
  "$TOOL" inspect z.bin
rm -f z.bin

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
expect 0 "opens: version 1, 7 payload bytes, 9 padding bytes checked, all zero" "$TOOL" inspect e.bin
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
  "$TOOL" rsa seal --key-file "$OPEN_KEY" --session-key $K pay.bin -o peer.bin
  "$LIB" rsa-open < peer.bin > got.bin || fail "library refused the tool's rsa envelope n=$n"
  check_driver "rsa n=$n" pay.bin got.bin
  "$LIB" rsa-seal $K < pay.bin > lib.bin
  "$TOOL" rsa open --key-file "$SEAL_KEY" --show-key lib.bin 2> key.txt | cmp -s - pay.bin ||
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
expect 3 "toobig.bin: larger than the largest payload (16777215 bytes)" "$TOOL" aes seal toobig.bin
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
# The set goes into a new or an empty folder, as a whole; anything else there is refused as it is.
mkdir held empty && touch held/notes.txt plain-file && ln -s held link
expect 3 "held is not empty" "$TOOL" deployment new held
expect 3 "plain-file exists and is not a folder" "$TOOL" deployment new plain-file
expect 3 "link is a symbolic link" "$TOOL" deployment new link
expect 3 "name the folder itself" "$TOOL" deployment new .
expect 1 "cannot create missing/dep: No such file or directory" "$TOOL" deployment new missing/dep
[ "$(ls held)" = notes.txt ] && [ -f plain-file ] || fail "deployment new changed what it refused"
expect 0 "wrote empty/deployment.json" "$TOOL" deployment new empty/
ls -a | grep -q '^\.talvex-peer-new\.' && fail "deployment new left a scratch folder"
"$TOOL" --deployment new/deployment.json aes seal --v2 p.bin -o n.bin
"$TOOL" --deployment new/deployment.json aes open n.bin | grep -q payload || fail "new deployment"
# Under another deployment the header still unmasks, but the payload is garbage: refused, and
# written only when asked for, with a warning. (The text envelope carries the same bytes in this
# deployment's text.)
"$TOOL" --deployment new/deployment.json aes seal --v2 p.bin -o n.aes
"$TOOL" b64 encode n.aes -o n.text
for kind in aes text; do
  expect 4 "does not open under this deployment: the bytes after the payload are not zero" \
    "$TOOL" $kind open n.$kind -o refused.bin
  [ -e refused.bin ] && fail "$kind open wrote what did not open"
  expect 0 "" "$TOOL" $kind open --accept-damaged n.$kind
  [ "$(wc -c < out.txt)" = 7 ] || fail "$kind open --accept-damaged: no payload"
  grep -q "warning: written although the bytes after the payload are not zero" err.txt ||
    fail "$kind open --accept-damaged: no warning: $(cat err.txt)"
done
"$TOOL" --deployment new/deployment.json rsa seal --key-file new/open-key.pem p.bin -o n.bin
expect 0 "made for devices" "$TOOL" --deployment new/deployment.json inspect n.bin
expect 3 "its modulus is not the deployment's rsa.seal_modulus" "$TOOL" rsa open --key-file new/seal-key.pem n.bin
alpha=$(sed -n 's/.*"alphabet": "\([^"]*\)".*/\1/p' new/deployment.json)
[ "$(printf %s "$alpha" | fold -w1 | sort -u | wc -l)" = 64 ] || fail "alphabet $alpha"

# ---- deployment fingerprint, against a computation of its own ----
fingerprint_of() {
  python3 - "$1" <<'EOF'
import hashlib, json, sys
d = json.load(open(sys.argv[1]))
fields = [("aes_wrap_v1", "multiplier", 4), ("aes_wrap_v1", "offset", 2),
          ("aes_wrap_v2", "multiplier", 4), ("aes_wrap_v2", "start", 2),
          ("aes_wrap_v2", "step", 2), ("b64", "alphabet", 0), ("b64", "scramble", 8),
          ("rsa", "seal_modulus", 256), ("rsa", "open_modulus", 256)]
text = "".join(f"{g}.{m}={d[g][m] if not w else format(int(d[g][m], 16), f'0{w}x')}\n"
               for g, m, w in fields)
print(hashlib.sha256(text.encode()).hexdigest()[:16])
EOF
}
for dep in "$DEV/deployment.json" new/deployment.json; do
  "$TOOL" deployment fingerprint "$dep" > fp.txt || fail "deployment fingerprint $dep"
  [ "$(cat fp.txt)" = "$(fingerprint_of "$dep")" ] || fail "fingerprint of $dep: $(cat fp.txt)"
  grep -qxE '[0-9a-f]{16}' fp.txt || fail "fingerprint format: $(cat fp.txt)"
done
[ "$(cat fp.txt)" != "$("$TOOL" deployment fingerprint "$DEV/deployment.json")" ] ||
  fail "two deployments have one fingerprint"
expect 3 "b64.alphabet: symbol" "$TOOL" deployment fingerprint bad.json

# ---- several inputs: --out-dir and --json ----
mkdir in in2 out out2 sealed
for n in 1 2 3; do
  head -c $((n * 10)) /dev/urandom > in/p$n.bin
  "$TOOL" aes seal in/p$n.bin -o in/e$n.bin
done
cp n.aes in/bad.bin
cp in/e1.bin $'in/we\x01ird.bin'
expect 4 "in/bad.bin: does not open under this deployment" \
  "$TOOL" aes open --out-dir out in/e1.bin in/bad.bin in/e2.bin in/e3.bin
for n in 1 2 3; do cmp -s out/e$n.bin in/p$n.bin || fail "--out-dir: out/e$n.bin"; done
[ -e out/bad.bin ] && fail "--out-dir wrote what did not open"
"$TOOL" aes open --json --out-dir out2 in/e1.bin in/bad.bin in/e2.bin $'in/we\x01ird.bin' \
  > lines.json 2> err.txt
[ $? = 4 ] || fail "--json batch with a refused input: status not 4"
[ -s err.txt ] && fail "--json batch wrote to standard error: $(cat err.txt)"
python3 - lines.json <<'EOF' || fail "--json output: $(cat lines.json)"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert [l["input"] for l in lines] == ["in/e1.bin", "in/bad.bin", "in/e2.bin", "in/we\x01ird.bin"]
assert [l["ok"] for l in lines] == [True, False, True, True]
assert [l.get("payload_bytes") for l in lines] == [10, None, 20, 10]
assert all(l["version"] == 1 and l["error"] is None for l in lines if l["ok"])
assert "does not open under this deployment" in lines[1]["error"] and lines[1]["status"] == 4
assert lines[0]["output"] == "out2/e1.bin"
EOF
cmp -s out2/e2.bin in/p2.bin || fail "--json --out-dir: out2/e2.bin"
"$TOOL" rsa seal --key-file "$OPEN_KEY" --json --show-key -o r.bin in/p1.bin > line.json ||
  fail "rsa seal --json"
python3 -c '
import json, sys
l = json.load(open(sys.argv[1]))
assert l["ok"] and len(l["session_key"]) == 32 and l["output"] == "r.bin"' line.json ||
  fail "rsa seal --json: $(cat line.json)"
# Each input of a seal gets a session key of its own.
expect 0 "" "$TOOL" aes seal --out-dir sealed --json --show-key in/p1.bin in/p2.bin
[ "$(grep -o '"session_key": "[0-9a-f]*"' out.txt | sort -u | wc -l)" = 2 ] ||
  fail "aes seal --out-dir: one session key for two inputs: $(cat out.txt)"
"$TOOL" aes open sealed/p2.bin | cmp -s - in/p2.bin || fail "aes seal --out-dir"
expect 2 "--json writes its lines to standard output" "$TOOL" aes open --json in/e1.bin
expect 2 "give -o FILE or --out-dir DIR, not both" "$TOOL" aes open --out-dir out -o x in/e1.bin
expect 2 "--out-dir nodir does not exist" "$TOOL" aes open --out-dir nodir in/e1.bin
expect 2 "--out-dir p.bin is not a directory" "$TOOL" aes open --out-dir p.bin in/e1.bin
expect 2 "the output in/e1.bin would replace its own input" "$TOOL" aes open --out-dir in in/e1.bin
cp in/e1.bin in2/e1.bin
expect 2 "two inputs would both write out/e1.bin" \
  "$TOOL" aes open --out-dir out in/e1.bin in2/e1.bin
expect 2 "inspect takes no option --out-dir" "$TOOL" inspect --out-dir out in/e1.bin
# What is not a regular file in DIR is left alone; the other inputs are still done.
ln -sf ../target.bin out/e1.bin
expect 1 "in/e1.bin: cannot write out/e1.bin: it is a symbolic link" \
  "$TOOL" aes open --out-dir out in/e1.bin in/e2.bin
[ -L out/e1.bin ] && [ "$(cat target.bin)" = target ] || fail "--out-dir replaced a symbolic link"

# ---- options: one table for parsing, help and each command's options ----
# Every command and action of the tool's table of commands (peer/tool/help.cc) takes exactly the
# options its help lists, those that the tool's help lists for the commands it names, and --help
# (which is how deployment's help is asked for); every spelling of the table of options
# (peer/tool/args.cc) is tried on each, a second spelling as its first.
python3 - "$TOOL" "$TOOL_SOURCES" <<'EOF' ||
import re, subprocess, sys
tool, sources = sys.argv[1:]
table_source = sources + "/help.cc"
def run(*args):
    return subprocess.run([tool, *args], capture_output=True, text=True)

# The commands and their actions, from the table the tool dispatches on.
table = open(table_source).read().split("kCommands = {", 1)[1].split("\n};", 1)[0]
commands = {m.group(1): re.findall(r'\{"([a-z0-9-]+)", k\w+\}', m.group(2))
            for m in re.finditer(r'\{"([a-z0-9-]+)",\s*\{((?:\s*\{"[a-z0-9-]+", k\w+\},?)*)\s*\},',
                                 table)}
main = run("--help").stdout
summary = main.split("commands:\n", 1)[1].split("\n\n", 1)[0]
in_help = {line.split()[0] for line in summary.splitlines()}
if set(commands) != in_help or not {"deployment", "inspect"} <= set(commands):
    sys.exit(f"the table's commands {sorted(commands)} are not the help's {sorted(in_help)}")

# The tool's sections of options: "options of every command but X:", "options of A, B and C, ...:".
shared = {c: set() for c in commands}
for head, body in re.findall(r"^options of ([^:]*):\n((?:  .*\n|\s{20,}.*\n)*)", main, re.M):
    m = re.fullmatch(r"every command but (.*)", head)
    names = set(re.split(r", | and ", (m.group(1) if m else head).split(", for ")[0]))
    if not names <= set(commands):
        sys.exit(f"the help's section \"options of {head}\" names no command of the table")
    for c in (set(commands) - names if m else names):
        shared[c] |= set(re.findall(r"^  (-[-a-z0-9]+)", body, re.M))

# Each action's own options: the command's help lists them, saying which actions take those that
# only some do.
own = {}
for c, acts in commands.items():
    for a in acts or [None]:
        own[(c, a)] = set(shared[c]) | {"--help"}
    for m in re.finditer(r"^  (--[a-z0-9-]+)(?: [A-Z]+)? +(?:\(([a-z, ]+)\) )?",
                         run(c, "--help").stdout, re.M):
        for a in (m.group(2).split(", ") if m.group(2) else acts or [None]):
            own[(c, a)].add(m.group(1))
every = set().union(*own.values(), re.findall(r"^  (-[-a-z0-9]+)", main, re.M))
# The spellings of the table of options: each first spelling must be one the helps list, a
# second one means what the first does.
options = open(sources + "/args.cc").read().split("kOptions = {", 1)[1].split("\n};", 1)[0]
first_of = {}
for name, other in re.findall(r'\{"(-[-a-z0-9]+)", (?:nullptr|"(-[-a-z0-9]+)"),', options):
    if name not in every:
        sys.exit(f"{name} of the table of options is listed in no help")
    first_of[name] = name
    if other:
        first_of[other] = name
bad = []
for (c, a), opts in own.items():
    for opt in sorted(first_of):
        err = run(*[w for w in (c, a) if w], opt, "0", "nonexistent").stderr
        taken = "takes no option" not in err
        # rsa still takes --key, the former spelling of --key-file, and lists it no more.
        if taken != (first_of[opt] in opts or (c, opt) == ("rsa", "--key")):
            bad.append(f"{c} {a or ''} {opt}: {'taken' if taken else 'refused'}: {err.strip()}")
if bad or len(own) < 11 or len(first_of) < 18:
    sys.exit("\n".join(bad) or f"only {sorted(own)} and {sorted(first_of)} found")
EOF
  fail "the options in the help and those taken differ"
# --key is the session key of aes and text seal; the RSA key file is --key-file, and rsa still
# takes --key, its former spelling, for it.
expect 2 "--key and --session-key give the same value; give it once" \
  "$TOOL" aes seal --key $K --session-key $K p.bin
expect 2 "rsa seal needs --key-file OPEN-KEY.pem" "$TOOL" rsa seal --session-key $K p.bin
"$TOOL" rsa seal --key "$OPEN_KEY" --session-key $K p.bin -o old-spelling.bin ||
  fail "rsa seal --key FILE (the former spelling) refused"
"$TOOL" rsa seal --key-file "$OPEN_KEY" --session-key $K p.bin -o new-spelling.bin
cmp -s old-spelling.bin new-spelling.bin || fail "rsa seal: --key FILE and --key-file FILE differ"
expect 2 "rsa open takes no option --v2" "$TOOL" rsa open --key-file "$SEAL_KEY" --v2 p.bin
expect 2 "deployment new takes no option --hex" "$TOOL" deployment new --hex x
expect 2 "talvex-peer without a command takes no option --hex" "$TOOL" --version --hex

# ---- --version ----
expect 0 "talvex-peer 1." env -u TALVEX_DEPLOYMENT "$TOOL" --version
[ "$(wc -l < out.txt)" = 1 ] || fail "--version without a deployment: $(cat out.txt)"
expect 0 "deployment $DEV/deployment.json: fingerprint $("$TOOL" deployment fingerprint \
  "$DEV/deployment.json")" "$TOOL" --version
expect 3 "deployment /nonexistent.json: cannot be read" "$TOOL" --version --deployment /nonexistent.json

# ---- --json names: UTF-8 as it is; any other name recoverable from input_hex / output_hex ----
mkdir names names-out
for n in 'café.bin' $'\xff\xfe.bin' $'tab\t.bin' 'a"b\.bin' $'over\xc0\xaflong.bin' $'sur\xed\xa0\x80.bin'; do
  cp in/e1.bin "names/$n"
done
"$TOOL" aes open --json --out-dir names-out names/* > lines.json || fail "--json names: $(cat lines.json)"
python3 - lines.json <<'EOF' || fail "--json names: $(cat lines.json)"
import json, os, sys
raw = open(sys.argv[1], "rb").read()
assert "café.bin".encode() in raw  # as itself, not as escapes
lines = [json.loads(l) for l in raw.decode("utf-8").splitlines()]
def exact(l, key):
    """The name's bytes: from key_hex, which only a name that is not UTF-8 has, else key."""
    if key + "_hex" not in l:
        return l[key].encode()
    b = bytes.fromhex(l[key + "_hex"])
    try:
        b.decode("utf-8")
        raise AssertionError(f"{key}_hex for a UTF-8 name: {l}")
    except UnicodeDecodeError:
        assert "\ufffd" in l[key], l
    return b
assert sorted(os.path.basename(exact(l, "input")) for l in lines) == sorted(os.listdir(b"names"))
for l in lines:
    assert os.path.basename(exact(l, "output")) == os.path.basename(exact(l, "input")), l
    assert open(exact(l, "output"), "rb").read() == open("in/p1.bin", "rb").read(), l
assert sum("input_hex" in l for l in lines) == 3, lines
EOF

# ---- a batch with few descriptors: its outputs go into place in smaller groups, every one ----
# Under a limit of 9, and under 40 with 34 of them taken: the groups fit what is free.
mkdir few-in
for i in $(seq 1 40); do head -c $i /dev/urandom > few-in/p$i.bin; done
few_descriptors() {
  local limit=$1 taken=$2 out=$3
  mkdir "$out"
  (
    ulimit -n "$limit" || exit 99
    for fd in $(seq 3 $((taken + 2))); do eval "exec $fd< /dev/null"; done
    exec "$TOOL" aes seal --out-dir "$out" few-in/*.bin
  ) 2> err.txt || fail "a batch under $limit descriptors ($taken taken): $(cat err.txt)"
  [ "$(ls -A "$out" | wc -l)" = 40 ] || fail "under $limit descriptors: $(ls -A "$out" | wc -l) files"
  for i in 1 40; do
    "$TOOL" aes open "$out/p$i.bin" | cmp -s - few-in/p$i.bin || fail "$out/p$i.bin"
  done
}
few_descriptors 9 0 few-out1
few_descriptors 40 34 few-out2

# ---- a batch resolves its inputs and outputs before it writes anything ----
# Each input list names one input that is, or leads to, another input's output in out3.
mkdir out3 links
printf 'old' > out3/e1.bin
ln -s ../out3/e1.bin links/to-earlier.bin
ln -s ../out3/e3.bin links/to-later.bin        # e3.bin does not exist yet
ln -s ../out3/e2.bin links/dangling-e2.bin
ln out3/e1.bin links/hard.bin
ln -s to-earlier.bin links/chain.bin
for inputs in "in/e1.bin links/to-earlier.bin" "links/to-later.bin in/e3.bin" \
  "in/e2.bin links/dangling-e2.bin" "in/e1.bin links/hard.bin" "in/e1.bin links/chain.bin"; do
  expect 2 "which this run replaces; nothing was done" "$TOOL" aes open --out-dir out3 $inputs
  [ "$(ls out3)" = e1.bin ] && [ "$(cat out3/e1.bin)" = old ] ||
    fail "aes open --out-dir out3 $inputs wrote before it refused"
done

# ---- what may end a text: the module's rule, the same as the C library's and Python's ----
"$TOOL" text seal --key $K p.bin -o t1.txt
"$TOOL" b64 encode p.bin -o b1.txt
for ending in '' '\n' '\r\n' '\0'; do
  { cat t1.txt; printf "$ending"; } > end.txt
  expect 0 "payload" "$TOOL" text open end.txt
  { cat b1.txt; printf "$ending"; } > end.txt
  expect 0 "payload" "$TOOL" b64 decode end.txt
done
for ending in '\n\n' '\r' '\0\n' '\r\n\n' ' ' '\t' '\n\r' '\0\0'; do
  { cat t1.txt; printf "$ending"; } > end.txt
  expect 4 "it ends in \"$ending\"; one line end" "$TOOL" text open end.txt
  { cat b1.txt; printf "$ending"; } > end.txt
  expect 3 "it ends in \"$ending\"; one line end" "$TOOL" b64 decode end.txt
  expect 0 "B64 text: no (not B64 text: it ends in \"$ending\"" "$TOOL" inspect end.txt
done

# ---- how many padding bytes an opening checked: none when the payload fills its last block ----
for case in 1:15 7:9 15:1 16:0 17:15 32:0; do
  n=${case%:*} checked=${case#*:}
  head -c $n /dev/urandom > pad.bin
  "$TOOL" aes seal pad.bin -o pad.env
  expect 0 "" "$TOOL" aes open --info pad.env -o pad.out
  grep -q "version 1, $n payload bytes, $checked padding bytes checked" err.txt ||
    fail "aes open --info n=$n: $(cat err.txt)"
  expect 0 "\"padding_checked\": $checked" "$TOOL" aes open --json pad.env -o pad.out
  expect 0 "$n payload bytes, $checked padding bytes checked" "$TOOL" inspect pad.env
  "$TOOL" text seal pad.bin -o pad.txt
  expect 0 "\"padding_checked\": $checked" "$TOOL" text open --json pad.txt -o pad.out
done
expect 0 "0 padding bytes checked (the payload fills its last block" "$TOOL" inspect pad.env
# RSA: the zero bytes of the payload region after the payload.
"$LIB" rsa-seal $K < p.bin > pad.rsa
expect 0 "\"padding_checked\": 89" "$TOOL" rsa open --key-file "$SEAL_KEY" --json pad.rsa -o pad.out

if [ $FAILED = 0 ]; then echo "all tool tests passed"; fi
exit $FAILED
