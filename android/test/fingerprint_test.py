#!/usr/bin/env python3
"""The Gradle module's own fingerprint code (between the "fingerprint: begin" and "fingerprint: end"
markers of android/build.gradle.kts), compiled with kotlinc, gives what the peer's tool prints for
the same files: the development and test deployments, the build's own, and the development values
written another way (numbers short, with leading zeros or in capitals, an escaped string, other
member order and spacing). A file the code cannot read is refused.

Compiled with it, the module's choice of the publishing repository (between "repository: begin"
and "repository: end"), on a table of talvex.repository values: https and file addresses as given,
a folder under the root project, plain http refused unless allowed, any other scheme refused.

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

// What the repository code takes from Gradle.
class GradleException(message: String) : RuntimeException(message)
val rootDir = java.io.File("/app")
%s

fun main(args: Array<String>) {
    if (args.size == 2 && args[0] == "--repository") {
        for (line in java.io.File(args[1]).readLines()) {
            val (allow, value) = line.split(" ", limit = 2)
            println(try { repositoryUri(value, allow == "1").toString() } catch (e: GradleException) {
                "refused: " + e.message })
        }
        return
    }
    for (a in args) {
        try {
            println(Fingerprint.fingerprintOf(java.io.File(a).readText(Charsets.UTF_8)))
        } catch (e: IllegalArgumentException) {
            println("refused: " + e.message)
        }
    }
}
"""


# talvex.repository, whether plain http is allowed; the address used, or words of the refusal.
REPOSITORIES = [
    ("https://maven.example/talvex", False, "https://maven.example/talvex"),
    ("HTTPS://maven.example/talvex", False, "HTTPS://maven.example/talvex"),
    ("file:///srv/maven-internal", False, "file:///srv/maven-internal"),
    ("build/repository", False, "file:/app/build/repository"),
    ("/srv/maven-internal", False, "file:/srv/maven-internal"),
    ("http://maven.example/talvex", False, "refused: talvex.repository http://maven.example/talvex is plain http"),
    ("Http://maven.example/talvex", False, "refused: talvex.repository Http://maven.example/talvex is plain http"),
    ("http://maven.example/talvex", True, "http://maven.example/talvex"),
    ("ftp://maven.example/talvex", True, "refused: talvex.repository ftp://maven.example/talvex: not an"),
]


def block(script, name):
    begin, end = script.find("// %s: begin" % name), script.find("// %s: end" % name)
    if begin < 0 or end < begin:
        sys.exit("FAILED no %s: begin / end markers in android/build.gradle.kts" % name)
    return script[begin:end]


def main():
    kotlinc, java, tool, source, work, build_deployment = sys.argv[1:7]
    source, work = Path(source), Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    script = (source / "android/build.gradle.kts").read_text(encoding="utf-8")
    (work / "Main.kt").write_text(MAIN % (block(script, "fingerprint"), block(script, "repository")),
                                  encoding="utf-8")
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

    table = work / "repositories.txt"
    table.write_text("".join("%d %s\n" % (allow, value) for value, allow, _ in REPOSITORIES))
    run = subprocess.run([java, "-jar", str(jar), "--repository", str(table)],
                         capture_output=True, text=True)
    answers = run.stdout.splitlines()
    if run.returncode != 0 or len(answers) != len(REPOSITORIES):
        failures.append("the repository code: %s %s" % (run.stdout, run.stderr))
    else:
        for (value, allow, want), answer in zip(REPOSITORIES, answers):
            if not answer.startswith(want):
                failures.append("talvex.repository %s (http %s): got %r, expected %r"
                                % (value, "allowed" if allow else "not allowed", answer, want))
        print("%d repository addresses as expected" % len(REPOSITORIES)
              if not failures else "repository addresses: FAILED")
    for f in failures:
        print("FAILED " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
