#!/usr/bin/env python3
"""The Gradle module's own fingerprint code (between the "fingerprint: begin" and "fingerprint: end"
markers of android/build.gradle.kts), compiled with kotlinc, gives what the peer's tool prints for
the same files: the development and test deployments, the build's own, and the development values
written another way (numbers short, with leading zeros or in capitals, an escaped string, other
member order and spacing). A file the code cannot read is refused.

  fingerprint_test.py KOTLINC JAVA TALVEX_PEER SOURCE_DIR WORK_DIR BUILD_DEPLOYMENT
"""
import json
import shutil
import subprocess
import sys
from pathlib import Path

MAIN = """
object Fingerprint {
%s
}

fun main(args: Array<String>) {
    for (a in args) {
        try {
            println(Fingerprint.fingerprintOf(java.io.File(a).readText(Charsets.UTF_8)))
        } catch (e: IllegalArgumentException) {
            println("refused: " + e.message)
        }
    }
}
"""


def main():
    kotlinc, java, tool, source, work, build_deployment = sys.argv[1:7]
    source, work = Path(source), Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    script = (source / "android/build.gradle.kts").read_text(encoding="utf-8")
    begin, end = script.find("// fingerprint: begin"), script.find("// fingerprint: end")
    if begin < 0 or end < begin:
        sys.exit("FAILED no fingerprint: begin / end markers in android/build.gradle.kts")
    (work / "Main.kt").write_text(MAIN % script[begin:end], encoding="utf-8")
    jar = work / "fingerprint.jar"
    run = subprocess.run([kotlinc, str(work / "Main.kt"), "-include-runtime", "-d", str(jar)],
                         capture_output=True, text=True)
    if run.returncode != 0 or not jar.exists():
        sys.exit("FAILED kotlinc:\n" + run.stdout + run.stderr)

    dev = source / "deploy/dev/deployment.json"
    values = json.loads(dev.read_text())
    values["aes_wrap_v1"]["multiplier"] = "0x00" + values["aes_wrap_v1"]["multiplier"][2:].upper()
    values["aes_wrap_v2"]["step"] = "0x" + values["aes_wrap_v2"]["step"][2:].lstrip("0")
    values["rsa"]["seal_modulus"] = "0x" + values["rsa"]["seal_modulus"][2:].upper()
    text = json.dumps({g: values[g] for g in reversed(list(values))}, indent=4)
    # The first "0x" of b64.scramble, escaped.
    text = text.replace('"scramble": "0x', '"scramble": "\\u0030x', 1)
    other_way = work / "dev-written-otherwise.json"
    other_way.write_text(text)
    refused = work / "field-missing.json"
    del values["b64"]["scramble"]
    refused.write_text(json.dumps(values))

    files = [dev, source / "tests/build/alt-deployment/deployment.json", Path(build_deployment),
             other_way]
    run = subprocess.run([java, "-jar", str(jar)] + [str(f) for f in files + [refused]],
                         capture_output=True, text=True)
    got = run.stdout.splitlines()
    failures = []
    if run.returncode != 0 or len(got) != len(files) + 1:
        sys.exit("FAILED the compiled code: %s %s" % (run.stdout, run.stderr))
    for f, mine in zip(files, got):
        peer = subprocess.run([tool, "deployment", "fingerprint", str(f)],
                              capture_output=True, text=True)
        theirs = peer.stdout.strip()
        if peer.returncode != 0 or len(theirs) != 16 or mine != theirs:
            failures.append("%s: the module computes %s, talvex-peer prints %s %s"
                            % (f, mine, theirs, peer.stderr.strip()))
        else:
            print("%s: %s" % (f, mine))
    if got[-1] != "refused: b64.scramble: missing":
        failures.append("a file without b64.scramble: got %r" % got[-1])
    if got[0] == got[1]:
        failures.append("two deployments, one fingerprint: %s" % got[0])
    for f in failures:
        print("FAILED " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
