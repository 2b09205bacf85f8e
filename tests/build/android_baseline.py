#!/usr/bin/env python3
"""The Android stand-in compiles for the NDK's instruction-set baseline.

The NDK's compiler targets (armv7a-linux-androideabi21, i686-linux-android21, ...) imply vector
units that the stand-in's linux-gnu targets lack; cmake/toolchain-android.cmake adds them as flags.
This compiles android_baseline.cc with the build's own command for a library file (from
compile_commands.json) and again with that command's target replaced by the NDK's and the
stand-in's baseline flags dropped, then compares the vector instructions of the two objects (NEON
on ARM, SSE and POPCNT on x86), by mnemonic and in order. The NDK's target must give some, so
that the check measures something.

  android_baseline.py BUILD_DIR OBJDUMP
"""
import json
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REFERENCE_SOURCE = "src/aes/aes.cpp"  # compiled with the build's baseline flags only

# Whether one disassembled instruction (mnemonic, operands) uses the ABI's vector unit.
VECTOR = {
    "armeabi-v7a": lambda m, ops: m.startswith("v"),
    "arm64-v8a": lambda m, ops: re.search(r"\b[vq]\d+\b", ops) is not None,
    "x86": lambda m, ops: "%xmm" in ops or m == "popcnt",
    "x86_64": lambda m, ops: "%xmm" in ops or m.startswith("popcnt"),
}


def cache_value(cache, name):
    m = re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), cache, re.M)
    return m.group(1) if m else None


def compile_args(command):
    """The command without its source, output and dependency-file arguments."""
    args, out, skip = shlex.split(command), [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("-o", "-c", "-MT", "-MF"):
            skip = True
        elif a not in ("-MD",):
            out.append(a)
    return out


def vector_instructions(objdump, obj, is_vector):
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", str(obj)], check=True,
                          capture_output=True, text=True).stdout
    found = []
    for line in text.splitlines():
        m = re.match(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$", line)
        if m and is_vector(m.group(1), m.group(2)):
            found.append(m.group(1))
    return found


def main():
    build, objdump = Path(sys.argv[1]), sys.argv[2]
    cache = (build / "CMakeCache.txt").read_text()
    abi = cache_value(cache, "ANDROID_ABI")
    ndk_target = cache_value(cache, "TALVEX_ANDROID_NDK_TARGET")
    baseline = (cache_value(cache, "TALVEX_ANDROID_BASELINE_FLAGS") or "").split()
    if abi not in VECTOR or not ndk_target:
        sys.exit("FAILED %s: not configured with cmake/toolchain-android.cmake (ABI %r)" % (build, abi))
    entries = json.loads((build / "compile_commands.json").read_text())
    commands = [e["command"] for e in entries if e["file"].endswith(REFERENCE_SOURCE)]
    if len(commands) != 1:
        sys.exit("FAILED %s: no single compile command of %s in compile_commands.json"
                 % (build, REFERENCE_SOURCE))
    stand_in = compile_args(commands[0])
    targets = [a for a in stand_in if a.startswith("--target=")]
    if len(targets) != 1:
        sys.exit("FAILED the command of %s names no single --target: %s" % (REFERENCE_SOURCE, commands[0]))
    ndk = [("--target=" + ndk_target if a.startswith("--target=") else a)
           for a in stand_in if a not in baseline]

    got = {}
    with tempfile.TemporaryDirectory() as work:
        for name, args in (("stand-in", stand_in), ("NDK", ndk)):
            obj = Path(work) / (name + ".o")
            run = subprocess.run(args + ["-c", str(HERE / "android_baseline.cc"), "-o", str(obj)],
                                 capture_output=True, text=True)
            if run.returncode != 0 or run.stderr.strip():
                sys.exit("FAILED %s compile (%s):\n%s%s"
                         % (name, shlex.join(args), run.stdout, run.stderr))
            got[name] = vector_instructions(objdump, obj, VECTOR[abi])
    if not got["NDK"]:
        sys.exit("FAILED %s: the NDK's target %s gives no vector instruction: the check measures "
                 "nothing" % (abi, ndk_target))
    if got["stand-in"] != got["NDK"]:
        sys.exit("FAILED %s: the stand-in (%s) gives %d vector instructions %s, the NDK's target "
                 "%s gives %d %s" % (abi, " ".join(targets + baseline), len(got["stand-in"]),
                                     got["stand-in"], ndk_target, len(got["NDK"]), got["NDK"]))
    print("%s: %d vector instructions with %s and with %s, the same"
          % (abi, len(got["NDK"]), ndk_target, " ".join(targets + baseline)))


if __name__ == "__main__":
    main()
