#!/usr/bin/env python3
"""Runs the constant-time driver under valgrind's memcheck and judges every report.

  check_taint.py ALLOWED[:MORE...] PATH -- DRIVER [ARGS...]

memcheck writes its reports as XML; the driver marks the start of each case in it. Every report
must match an entry of ALLOWED (allowed.txt: the reports allowed, each with its reason) that
holds on PATH; any other report fails the run, printed with its case, function, file and line.
An entry marked as one that must be seen (the controls, the T-table rounds on their path) fails
the run when nothing matched it: then the run could not see what it claims to check. A shared
library without DWARF that valgrind can read (clang 19's DWARF 5) is run from a copy without its
debug sections: its reports then carry function names only, which the entries' "without lines"
forms match.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

KINDS = {"Cond": "UninitCondition", "Value": "UninitValue"}


class Entry:
    def __init__(self, line, where):
        fields = [f.strip() for f in line.split(" | ")]
        if len(fields) != 5:
            raise SystemExit(f"{where}: want 5 fields (name | paths | kind | match | reason)")
        self.name, paths, kind, match, self.reason = fields
        self.must = paths.endswith("!")
        self.paths = paths.rstrip("!").split(",")
        if kind not in KINDS:
            raise SystemExit(f"{where}: kind {kind!r} is not one of {sorted(KINDS)}")
        self.kind = KINDS[kind]
        self.lines = []
        self.fn_match = self.stack_match = None
        for part in [p.strip() for p in match.split(" ;; ")]:
            if part.startswith("stack "):
                self.stack_match = re.compile(part[len("stack "):])
            elif part.startswith("without lines: "):
                self.fn_match = re.compile(part[len("without lines: "):])
            elif ": " in part:
                self.lines.append(tuple(part.split(": ", 1)))
            else:
                raise SystemExit(f"{where}: cannot read the match {part!r}")
        self.seen = 0

    def holds_on(self, path):
        return "*" in self.paths or path in self.paths

    def matches(self, report, source_line):
        if report["kind"] != self.kind:
            return False
        top = report["frames"][0] if report["frames"] else {}
        if self.stack_match is not None:
            return any(self.stack_match.search(f.get("fn", "")) for f in report["frames"])
        if top.get("file"):
            name = os.path.basename(top["file"])
            return any(name == f and t in source_line(top) for f, t in self.lines)
        if self.fn_match is not None and not top.get("file"):
            return bool(self.fn_match.search(top.get("fn", "")))
        return False


def read_entries(path):
    entries = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if line and not line.startswith("#"):
                entries.append(Entry(line, f"{path}:{number}"))
    return entries


def source_line(frame, cache={}):
    path = os.path.join(frame.get("dir", ""), frame["file"])
    if path not in cache:
        try:
            with open(path, errors="replace") as f:
                cache[path] = f.read().split("\n")
        except OSError:
            cache[path] = []
    lines = cache[path]
    n = int(frame.get("line", 0))
    return lines[n - 1] if 0 < n <= len(lines) else ""


def describe(frame):
    where = f"{frame['file']}:{frame['line']}" if frame.get("file") else frame.get("obj", "?")
    return f"{frame.get('fn', '???')} ({where})"


def reports(xml_path):
    """The reports in order, each with the case it came in."""
    case = "(before the first case)"
    out = []
    for element in ET.parse(xml_path).getroot():
        if element.tag == "clientmsg":
            text = element.findtext("text", "").strip()
            if text.startswith("taint: case "):
                case = text[len("taint: case "):]
        elif element.tag == "error":
            frames = []
            stack = element.find("stack")
            for fr in (stack if stack is not None else []):
                frames.append({c.tag: (c.text or "") for c in fr})
            what = element.find("what")
            text = what.text if what is not None else element.findtext("xwhat/text", "")
            out.append({"case": case, "kind": element.findtext("kind"), "what": text,
                        "frames": frames})
    return out


def main(argv):
    if len(argv) < 5 or argv[3] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    allowed, path, command = argv[1], argv[2], argv[4:]
    if shutil.which("valgrind") is None:
        print("valgrind is missing (scripts/setup.sh installs it)")
        return 1
    entries = [e for file in allowed.split(":") for e in read_entries(file)]
    with tempfile.TemporaryDirectory() as tmp:
        if "--library" in command:
            i = command.index("--library") + 1
            if not os.path.isfile(command[i]):
                print(f"FAIL: {command[i]} is missing (scripts/android.sh builds it)")
                return 1
            copy = os.path.join(tmp, os.path.basename(command[i]))
            subprocess.run(["objcopy", "--strip-debug", command[i], copy], check=True)
            command[i] = copy
        xml = os.path.join(tmp, "memcheck.xml")
        run = subprocess.run(["valgrind", "--tool=memcheck", "--xml=yes", f"--xml-file={xml}",
                              "--error-limit=no", "--num-callers=30"] + command,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(run.stdout, end="")
        if run.returncode != 0:
            print(f"FAIL: the driver exited {run.returncode}")
            return 1
        found = reports(xml)
    failed = 0
    for r in found:
        entry = next((e for e in entries if e.holds_on(path) and e.matches(r, source_line)), None)
        if entry is not None:
            entry.seen += 1
            continue
        failed += 1
        print(f"FAIL: case {r['case']}: {r['what']}")
        for frame in r["frames"][:12]:
            print(f"    {describe(frame)}")
    for e in entries:
        if e.holds_on(path) and e.must and e.seen == 0:
            failed += 1
            print(f"FAIL: nothing matched {e.name}, which must be reported on this path: "
                  f"the run cannot see what it claims to check")
    for e in entries:
        if e.seen:
            print(f"allowed: {e.seen:5d} x {e.name}")
    print(f"taint {path}: {len(found)} reports, {failed} not allowed or missing")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
