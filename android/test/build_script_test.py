#!/usr/bin/env python3
"""Checks android/build.gradle.kts without the Android Gradle plugin, which cannot be had here.

- Configuration cache: no task action names a top-level declaration of the script. The body of a
  task class (a class of the script deriving from DefaultTask) and every doFirst or doLast block
  runs at execution time; a script-level val, var, fun, class or object it names makes it capture
  the script object, which the configuration cache cannot store. The check first proves on two
  small scripts that it finds such a name and passes clean code.
- Versions: ndkVersion pinned to r28, compileSdk 35 or later, minSdk 21, a Java 17+ target.
- Configuration inputs: outside the task classes no file is read directly (readText and its
  kin), which Gradle would not know as an input of the configuration; providers.fileContents is
  the way. Proved on two small scripts as well.
- What consumers get: the ABIs of the android step (scripts/android.sh); a namespace of the
  module's own (not the package of the Java class, which other modules may take); the AAR's
  minCompileSdk set, to minSdk; the native library's symbols kept in the AAR (keepDebugSymbols
  matches the library's file name as CMakeLists.txt's version gives it); the deployment's name in
  the artifactId and not in the version; a repository that takes PasswordCredentials and allows
  plain http only as the script decides, never as a literal true.
- The docs: docs/android.md names the pinned NDK and CMake in one sdkmanager line.

  build_script_test.py path/to/build.gradle.kts
"""
import fnmatch
import re
import sys
from pathlib import Path

TOP_LEVEL = re.compile(
    r"^(?:(?:private|internal|abstract|open|data|enum|sealed)\s+)*"
    r"(?:val|var|fun|class|object|interface)\s+(?:<[^>]*>\s*)?(\w+)", re.M)
DESTRUCTURED = re.compile(r"^va[lr]\s*\(([^)]*)\)", re.M)
TASK_CLASS = re.compile(r"^(?:abstract\s+|open\s+)*class\s+(\w+)[^{\n]*:\s*DefaultTask\(\)", re.M)
ACTION_BLOCK = re.compile(r"\bdo(?:First|Last)\s*(?:\([^)]*\)\s*)?\{")
IDENT = re.compile(r"[A-Za-z_]\w*")


def code_only(text):
    """The text with comments, char literals and the literal parts of strings blanked out (each
    character by a space, so offsets stay); the code inside string templates is kept."""
    out = list(text)
    i, n = 0, len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif text[i] == "'":
            m = re.match(r"'(\\u[0-9a-fA-F]{4}|\\.|[^'\\])'", text[i:])
            j = i + (len(m.group(0)) if m else 1)
            blank(i, j)
            i = j
        elif text[i] == '"':
            raw = text.startswith('"""', i)
            quote = '"""' if raw else '"'
            j = i + len(quote)
            start = i
            while j < n and not text.startswith(quote, j):
                if not raw and text[j] == "\\":
                    j += 2
                    continue
                if text.startswith("${", j):
                    blank(start, j)
                    depth, k = 1, j + 2
                    while k < n and depth:
                        depth += {"{": 1, "}": -1}.get(text[k], 0)
                        k += 1
                    inner = code_only(text[j + 2:k - 1])
                    out[j + 2:k - 1] = list(inner)
                    j = start = k
                    continue
                if text[j] == "$" and j + 1 < n and (text[j + 1].isalpha() or text[j + 1] == "_"):
                    blank(start, j + 1)
                    m = IDENT.match(text, j + 1)
                    j = start = m.end()
                    continue
                j += 1
            j = min(n, j + len(quote))
            blank(start, j)
            i = j
        else:
            i += 1
    return "".join(out)


def block_end(code, open_brace):
    depth = 0
    for k in range(open_brace, len(code)):
        if code[k] == "{":
            depth += 1
        elif code[k] == "}":
            depth -= 1
            if depth == 0:
                return k
    raise ValueError("unbalanced braces after offset %d" % open_brace)


def action_findings(text):
    """(where, name) for every top-level declaration named where a task action runs."""
    code = code_only(text)
    names = set(TOP_LEVEL.findall(code))
    for group in DESTRUCTURED.findall(code):
        names.update(IDENT.findall(group))
    regions = []
    for m in TASK_CLASS.finditer(code):
        brace = code.find("{", m.end())
        if brace >= 0:
            regions.append(("task class " + m.group(1), m.group(1), brace, block_end(code, brace)))
    for m in ACTION_BLOCK.finditer(code):
        line = code.count("\n", 0, m.start()) + 1
        regions.append(("action block at line %d" % line, None, m.end() - 1,
                        block_end(code, m.end() - 1)))
    found = []
    for where, own, a, b in regions:
        for ident in sorted(set(IDENT.findall(code[a:b + 1]))):
            if ident in names and ident != own:
                found.append((where, ident))
    return found


BAD = '''
val generatedJava = layout.buildDirectory.dir("generated")
val libraryName = "talvexencoder"
abstract class Gen : DefaultTask() {
    @TaskAction fun run() { println("name ${libraryName.length}") }
}
val generate by tasks.registering {
    doLast {
        // generatedJava in a comment is no use of it
        val out = generatedJava.get().file("A.java").asFile
        out.writeText("$libraryName")
    }
}
'''

GOOD = '''
val libraryName = "talvexencoder"
abstract class Gen : DefaultTask() {
    @get:Input abstract val name: Property<String>
    @TaskAction fun run() { println("libraryName: ${name.get()}") }  // libraryName
}
val generate by tasks.registering(Gen::class) {
    name.set(libraryName)
    val local = libraryName
    doLast { println(local) }
}
'''


FILE_READ = re.compile(r"\.(readText|readLines|readBytes|inputStream|bufferedReader|reader|forEachLine)\s*\(")


def task_class_spans(code):
    spans = []
    for m in TASK_CLASS.finditer(code):
        brace = code.find("{", m.end())
        if brace >= 0:
            spans.append((m.start(), block_end(code, brace)))
    return spans


def configuration_reads(text):
    """Line numbers of direct file reads outside the task classes (configuration time)."""
    code = code_only(text)
    spans = task_class_spans(code)
    return [code.count("\n", 0, m.start()) + 1 for m in FILE_READ.finditer(code)
            if not any(a <= m.start() <= b for a, b in spans)]


READS_BAD = '''
val cmakeLists = file("../CMakeLists.txt")
val version = Regex("VERSION (\\S+)").find(cmakeLists.readText())
'''

READS_GOOD = '''
val version = providers.fileContents(layout.projectDirectory.file("../CMakeLists.txt")).asText.get()
abstract class Gen : DefaultTask() {
    @TaskAction fun run() { println(template.get().asFile.readText()) }  // at execution time
}
'''


def consumer_faults(text, repo):
    code = code_only(text)
    faults = []
    java_packages = {p.parent.relative_to(repo / "java/src").as_posix().replace("/", ".")
                     for p in (repo / "java/src").rglob("*.java")}

    abis = re.search(r"abiFilters\s*\+=\s*listOf\(([^)]*)\)", text)
    got = re.findall(r'"([^"]+)"', abis.group(1)) if abis else []
    loop = re.search(r"^for abi in ([^;]+); do", (repo / "scripts/android.sh").read_text(), re.M)
    step = loop.group(1).split() if loop else None
    if sorted(got) != sorted(step or []) or "x86" not in got:
        faults.append("abiFilters %s are not the ABIs the android step builds and checks (%s)"
                      % (got, step))

    ns = re.search(r'\bnamespace\s*=\s*"([^"]+)"', text)
    if not ns or ns.group(1) in java_packages:
        faults.append("namespace %s is not the module's own (it must differ from the Java "
                      "package %s, which other modules may take as theirs)"
                      % (ns.group(1) if ns else None, sorted(java_packages)))

    min_sdk = re.search(r"\bminSdk\s*=\s*(\d+)", code)
    min_compile = re.search(r"aarMetadata\s*\{[^}]*\bminCompileSdk\s*=\s*(\d+)", code)
    if not min_compile or not min_sdk or min_compile.group(1) != min_sdk.group(1):
        faults.append("aarMetadata.minCompileSdk is not set to minSdk (unset, the plugin demands "
                      "the module's own compileSdk of every app)")

    version = re.search(r"^project\(\s*talvexencoder\s+VERSION\s+(\d+)\.(\d+)\.(\d+)",
                        (repo / "CMakeLists.txt").read_text(), re.M)
    library = "libtalvexencoder_v%s_%s_%s.so" % version.groups() if version else None
    keep = re.findall(r'keepDebugSymbols\s*\+=\s*"([^"]+)"', text)
    patterns = [k.replace("$nativeLibraryName", "talvexencoder_v%s_%s_%s" % version.groups())
                for k in keep] if version else []
    if not library or not any(fnmatch.fnmatchcase("lib/arm64-v8a/" + library, p) for p in patterns):
        faults.append("keepDebugSymbols %s does not keep the symbols of %s in the AAR"
                      % (keep, library))

    artifact = re.search(r'\bartifactId\s*=\s*"([^"]*)"', text)
    published = re.search(r"\bversion\s*=\s*(.+)$", code[code.find("MavenPublication"):], re.M)
    if not artifact or "$publishName" not in artifact.group(1):
        faults.append("the artifactId %s does not name the deployment"
                      % (artifact.group(1) if artifact else None))
    if not published or "publishName" in published.group(1):
        faults.append("the published version names the deployment: two deployments would be two "
                      "versions of one artifact, and an app would be given one of them")

    repo_block = re.search(r'maven\s*\{\s*name\s*=\s*"talvex"', text)  # offsets as in code
    body = code[repo_block.end():block_end(code, code.find("{", repo_block.start()))] if repo_block else ""
    if "credentials(PasswordCredentials::class)" not in body:
        faults.append("the talvex repository takes no PasswordCredentials")
    if re.search(r"isAllowInsecureProtocol\s*=\s*true\b", body) or "isAllowInsecureProtocol" not in body:
        faults.append("the talvex repository does not decide plain http itself "
                      "(isAllowInsecureProtocol missing or always true)")

    ndk = re.search(r'\bndkVersion\s*=\s*"([^"]*)"', text)
    cmake = re.search(r'\bversion\s*=\s*"(\d+\.\d+\.\d+)"', text)
    docs = (repo / "docs/android.md").read_text()
    want = 'sdkmanager "ndk;%s" "cmake;%s"' % (ndk.group(1) if ndk else "?", cmake.group(1) if cmake else "?")
    if want not in docs:
        faults.append("docs/android.md does not give the SDK packages as %s" % want)
    return faults


def version_faults(text):
    code = code_only(text)
    faults = []
    ndk = re.search(r'\bndkVersion\s*=\s*"([^"]*)"', text)
    if not ndk or not re.fullmatch(r"28\.\d+\.\d+", ndk.group(1)):
        faults.append("ndkVersion is not pinned to an r28 version (28.x.y)")
    sdk = re.search(r"\bcompileSdk\s*=\s*(\d+)", code)
    if not sdk or int(sdk.group(1)) < 35:
        faults.append("compileSdk is not 35 or later")
    if not re.search(r"\bminSdk\s*=\s*21\b", code):
        faults.append("minSdk is not 21")
    java = re.findall(r"\b(?:source|target)Compatibility\s*=\s*JavaVersion\.VERSION_(\w+)", code)
    if len(java) != 2 or any(not v.isdigit() or int(v) < 17 for v in java):
        faults.append("source and target compatibility are not Java 17 or later: %s" % java)
    return faults


def main():
    failures = []
    bad = action_findings(BAD)
    want = {("task class Gen", "libraryName"), ("action block at line 8", "generatedJava"),
            ("action block at line 8", "libraryName")}
    if set(bad) != want:
        failures.append("the check on a script that names top-level values in actions found %s, "
                        "expected %s" % (sorted(bad), sorted(want)))
    if action_findings(GOOD):
        failures.append("the check flags clean code: %s" % action_findings(GOOD))

    if configuration_reads(READS_BAD) != [3]:
        failures.append("the configuration-input check on a script that reads a file found lines "
                        "%s, expected [3]" % configuration_reads(READS_BAD))
    if configuration_reads(READS_GOOD):
        failures.append("the configuration-input check flags clean code: lines %s"
                        % configuration_reads(READS_GOOD))

    path = sys.argv[1]
    text = open(path, encoding="utf-8").read()
    repo = Path(path).resolve().parent.parent
    for line in configuration_reads(text):
        failures.append("%s:%d: a file read at configuration time that Gradle does not see as an "
                        "input (use providers.fileContents)" % (path, line))
    for where, name in action_findings(text):
        failures.append("%s: the %s names the top-level declaration %s: the task then captures "
                        "the script object (configuration cache)" % (path, where, name))
    if not TASK_CLASS.search(code_only(text)):
        failures.append("%s: no task class found; the check would pass on nothing" % path)
    failures += ["%s: %s" % (path, f) for f in version_faults(text)]
    failures += ["%s: %s" % (path, f) for f in consumer_faults(text, repo)]

    for f in failures:
        print("FAILED " + f)
    if not failures:
        print("%s: no task action names a top-level declaration, no file read unseen; versions as "
              "pinned; ABIs, namespace, AAR metadata, symbols, artifact and repository as consumers "
              "need them; SDK packages in the docs" % path)
    sys.exit(1 if failures else 0)

if __name__ == "__main__":
    main()
