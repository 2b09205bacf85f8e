#!/usr/bin/env python3
"""The first-call samples of docs/android.md ("### A first call": one Kotlin block, one Java block)
compile against the class as built, and the Java one runs: its seal, on its worker thread, gives an
envelope of the right size from the real library in the Java VM, and it logs the fingerprint.

What an app has besides the class is stood in for by stubs written here: android.app.Application
and android.util.Log (which prints), kotlinx.coroutines' Dispatchers and withContext (which runs
the block in place). They take the samples' calls as the real ones do; what the samples make of
the class is what is checked.

  docs_samples_test.py KOTLINC JAVAC JAR DOC WORK LIBDIR FINGERPRINT -- JAVA-LAUNCHER...
"""
import re
import shutil
import subprocess
import sys
from pathlib import Path

STUBS = {
    "android/app/Application.java":
        "package android.app;\npublic class Application { public void onCreate() {} }\n",
    "android/util/Log.java":
        "package android.util;\npublic final class Log {\n"
        "    public static int i(String tag, String msg) {\n"
        "        System.out.println(\"I/\" + tag + \": \" + msg);\n        return 0;\n    }\n}\n",
}
COROUTINES = """package kotlinx.coroutines
import kotlin.coroutines.CoroutineContext
import kotlin.coroutines.EmptyCoroutineContext
object Dispatchers { val Default: CoroutineContext = EmptyCoroutineContext }
suspend fun <T> withContext(context: CoroutineContext, block: suspend () -> T): T = block()
"""
RUN = """public final class RunSample {
    public static void main(String[] args) throws Exception {
        byte[] sealed = Talvex.seal(new byte[] {1, 2, 3}).get();
        System.out.println(sealed == null ? "sealed: null" : "sealed: " + sealed.length + " bytes");
        System.exit(0);
    }
}
"""


def samples(doc):
    text = Path(doc).read_text(encoding="utf-8")
    m = re.search(r"^### A first call\n(.*?)(?=^#{2,3} )", text, re.M | re.S)
    if not m:
        sys.exit("FAILED %s has no section \"### A first call\"" % doc)
    blocks = re.findall(r"^```(kotlin|java)\n(.*?)^```$", m.group(1), re.M | re.S)
    kinds = [k for k, _ in blocks]
    if kinds != ["kotlin", "java"]:
        sys.exit("FAILED \"A first call\" has the code blocks %s, expected one kotlin and one java"
                 % kinds)
    return blocks[0][1], blocks[1][1]


def run(args, what):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("FAILED %s (%s):\n%s%s" % (what, " ".join(args), done.stdout, done.stderr))
    return done.stdout


def main():
    split = sys.argv.index("--")
    kotlinc, javac, jar, doc, work, libdir, fingerprint = sys.argv[1:split]
    launcher = sys.argv[split + 1:]
    work = Path(work)
    shutil.rmtree(work, ignore_errors=True)
    kotlin, java = samples(doc)

    stubs = work / "stubs"
    for name, body in STUBS.items():
        (work / "stub-src" / name).parent.mkdir(parents=True, exist_ok=True)
        (work / "stub-src" / name).write_text(body)
    run([javac, "-d", str(stubs)] + [str(work / "stub-src" / n) for n in STUBS], "javac of the stubs")

    (work / "kotlin").mkdir(parents=True)
    (work / "kotlin/Sample.kt").write_text(kotlin)
    (work / "kotlin/Coroutines.kt").write_text(COROUTINES)
    run([kotlinc, "-cp", "%s:%s" % (jar, stubs), "-d", str(work / "kotlin/out"),
         str(work / "kotlin/Sample.kt"), str(work / "kotlin/Coroutines.kt")], "kotlinc of the Kotlin sample")

    (work / "java").mkdir()
    (work / "java/Talvex.java").write_text(java)
    (work / "java/RunSample.java").write_text(RUN)
    classes = work / "java/out"
    run([javac, "-Xlint:all", "-Werror", "-cp", "%s:%s" % (jar, stubs), "-d", str(classes),
         str(work / "java/Talvex.java"), str(work / "java/RunSample.java")], "javac of the Java sample")
    out = run(launcher + ["-Xcheck:jni", "-Djava.library.path=" + libdir,
                          "-cp", "%s:%s:%s" % (classes, jar, stubs), "RunSample"], "the Java sample")
    print(out, end="")
    failures = []
    # A 3-byte payload: 20 + 16 bytes of version 1 envelope.
    if "sealed: 36 bytes" not in out:
        failures.append("the Java sample's seal did not give a 36-byte envelope")
    if "I/talvex: deployment %s, context true" % fingerprint not in out:
        failures.append("the Java sample did not log the fingerprint %s and a context" % fingerprint)
    if re.search(r"WARNING in native method|FATAL ERROR|JNI FAILED", out):
        failures.append("the VM reported a JNI problem")
    for f in failures:
        print("FAILED " + f)
    if not failures:
        print("docs samples: the Kotlin one compiles, the Java one compiles and seals")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
