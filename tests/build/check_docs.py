#!/usr/bin/env python3
"""Every shell command in README.md and docs/*.md is run by a test.

Each fenced block of shell (```sh, ```bash, ```shell, ```console, or a fence with no language)
carries a marker on the line right before its opening fence:

  <!-- docs: run -->                  this checker runs it (--run), from the top folder, after
                                      scripts/test.sh has built every preset
  <!-- docs: run-by WHAT[, WHAT] -->  something else runs exactly this: `scripts/test.sh`,
                                      `step:NAME` (a step of scripts/test.sh whose name starts
                                      with NAME) or `ctest:NAME` (a ctest entry)
  <!-- docs: paper REASON -->         nothing can run it here (an Android SDK, the operator's own
                                      deployment, ...); REASON says what is missing

Without --run it checks the markers only (the ctest entry build.docs_commands_marked); with --run
it also runs every `run` block (the docs step of scripts/test.sh). An indented code block is
refused: commands are written as fenced blocks, so that they can be marked.

  tests/build/check_docs.py [--run] [--repo DIR] [FILE.md ...]
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import time

SHELL_LANGUAGES = {"", "sh", "bash", "shell", "console", "shell-session"}
MARKER = re.compile(r"^\s*<!--\s*docs:\s*(run-by|run|paper)\b\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([^\s`{]*)")
LIST_ITEM = re.compile(r"^\s*([-*+]|\d+[.)])\s")
HOW = """Put one of these on the line right before the block's opening fence:
  <!-- docs: run -->              scripts/test.sh's docs step runs it from the top folder,
                                  after every preset is built (keep it to seconds)
  <!-- docs: run-by WHAT -->      already run as written by WHAT: scripts/test.sh,
                                  step:NAME (a step of scripts/test.sh) or ctest:NAME
  <!-- docs: paper REASON -->     it cannot run here; REASON says why (e.g. needs an Android SDK)
See "Commands in the docs" in docs/hacking.md."""


class Block:
    def __init__(self, path, line, language, lines, marker):
        self.path, self.line, self.language, self.lines, self.marker = path, line, language, lines, marker

    def where(self):
        return f"{self.path}:{self.line}"

    def script(self):
        """The commands of the block: the whole text, or the "$ " lines of a console block."""
        if self.language in ("console", "shell-session", ""):
            out, going_on = [], False
            for l in self.lines:
                if l.startswith("$ ") or going_on:
                    out.append(l[2:] if l.startswith("$ ") else l)
                    going_on = l.rstrip().endswith("\\")
            if out or self.language != "":
                return "\n".join(out)
        return "\n".join(self.lines)


def parse(path, text, errors):
    """The shell blocks of one page; indented code blocks and bad markers go to errors."""
    lines = text.split("\n")
    blocks = []
    i = 0
    prev_blank, last_text = True, ""
    while i < len(lines):
        m = FENCE.match(lines[i])
        if m:
            indent, fence, language = m.group(1), m.group(2), m.group(3).lower()
            end = i + 1
            close = re.compile(r"^\s*" + re.escape(fence[0]) + "{%d,}\\s*$" % len(fence))
            while end < len(lines) and not close.match(lines[end]):
                end += 1
            if end == len(lines):
                errors.append(f"{path}:{i + 1}: a fenced block that is never closed")
            body = [l[len(indent):] if l.startswith(indent) else l.lstrip() for l in lines[i + 1:end]]
            if language in SHELL_LANGUAGES:
                j = i - 1
                while j >= 0 and lines[j].strip() == "":
                    j -= 1
                mm = MARKER.match(lines[j]) if j >= 0 and j == i - 1 else None
                marker = (mm.group(1), mm.group(2)) if mm else None
                if j >= 0 and j != i - 1 and MARKER.match(lines[j]):
                    errors.append(f"{path}:{j + 1}: the marker must stand on the line right "
                                  f"before the fence (line {i + 1}), with no blank line between")
                blocks.append(Block(path, i + 1, language, body, marker))
            i = end + 1
            prev_blank, last_text = False, ""
            continue
        line = lines[i]
        if line.strip() == "":
            prev_blank = True
        else:
            code = line.startswith("    ") and line.strip() != ""
            if code and prev_blank and last_text and not last_text.startswith((" ", "\t", "|", "<")) \
                    and not LIST_ITEM.match(last_text):
                errors.append(f"{path}:{i + 1}: an indented code block; write it as a fenced "
                              f"```sh block with a marker\n{HOW}")
                # one message per block
                while i + 1 < len(lines) and lines[i + 1].startswith("    "):
                    i += 1
            if not code:
                last_text = line
            prev_blank = False
        i += 1
    return blocks


def check_marker(block, repo, steps, cmake_text, errors):
    if block.marker is None:
        errors.append(f"{block.where()}: a shell block with no marker:\n"
                      + "".join(f"    | {l}\n" for l in block.lines[:4]) + HOW)
        return
    kind, arg = block.marker
    if kind == "run" and arg:
        errors.append(f"{block.where()}: `run` takes nothing after it (got {arg!r})")
    if kind == "paper" and not arg:
        errors.append(f"{block.where()}: `paper` needs a reason: <!-- docs: paper needs ... -->")
    if kind == "run-by":
        if not arg:
            errors.append(f"{block.where()}: `run-by` needs what runs it\n{HOW}")
        for what in (w.strip() for w in arg.split(",")):
            if what == "scripts/test.sh":
                continue
            if what.startswith("step:"):
                name = what[5:].strip()
                if not name or not any(s.startswith(name) for s in steps):
                    errors.append(f"{block.where()}: scripts/test.sh has no step {name!r} "
                                  f"(its steps: {', '.join(steps)})")
            elif what.startswith("ctest:"):
                name = what[6:].strip()
                # NAME.table, NAME.ttable and NAME_dev_deployment are made from NAME's registration.
                base = re.sub(r"(_dev_deployment)?(\.t?table)?$", "", name)
                if not name or not re.search(r"(?<![\w.])" + re.escape(base) + r"(?![\w.])", cmake_text):
                    errors.append(f"{block.where()}: no ctest entry {name!r} is registered in any "
                                  f"CMakeLists.txt or .cmake file")
            else:
                errors.append(f"{block.where()}: run-by {what!r}: say scripts/test.sh, step:NAME "
                              f"or ctest:NAME")


def test_steps(repo):
    text = open(os.path.join(repo, "scripts/test.sh"), encoding="utf-8").read()
    steps = re.findall(r'^\s*step "([^"$]+)', text, re.M)
    # `preset NAME` makes the steps "NAME: configure", "NAME: build" and "NAME: test".
    for p in re.findall(r"^preset (\S+)", text, re.M):
        steps += [f"{p}: configure", f"{p}: build", f"{p}: test"]
    return steps


def cmake_sources(repo):
    out = []
    for root, dirs, files in os.walk(repo):
        dirs[:] = [d for d in dirs if d not in (".git", "build") and not d.startswith("build")]
        for f in files:
            if f == "CMakeLists.txt" or f.endswith(".cmake"):
                out.append(open(os.path.join(root, f), encoding="utf-8", errors="replace").read())
    return "\n".join(out)


def run_block(block, repo, timeout):
    t0 = time.monotonic()
    try:
        r = subprocess.run(["bash", "-euo", "pipefail", "-c", block.script()], cwd=repo,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=timeout)
        ok, output = r.returncode == 0, r.stdout.decode(errors="replace")
        status = f"exit status {r.returncode}"
    except subprocess.TimeoutExpired as e:
        ok, output, status = False, (e.stdout or b"").decode(errors="replace"), f"over {timeout} s"
    return ok, output, status, time.monotonic() - t0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--run", action="store_true", help="also run the blocks marked run")
    ap.add_argument("--repo", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    ap.add_argument("--timeout", type=int, default=300, help="seconds a block may take")
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    repo = os.path.abspath(args.repo)
    files = args.files or [os.path.join(repo, "README.md")] + sorted(glob.glob(os.path.join(repo, "docs", "*.md")))
    errors, blocks = [], []
    for f in files:
        rel = os.path.relpath(f, repo)
        blocks += parse(rel, open(f, encoding="utf-8").read(), errors)
    if not blocks:
        errors.append("no shell block found in " + ", ".join(files) + ": nothing was checked")
    steps, cmake_text = test_steps(repo), cmake_sources(repo)
    for b in blocks:
        check_marker(b, repo, steps, cmake_text, errors)
    if errors:
        print("\n\n".join(errors), file=sys.stderr)
        print(f"\nFAILED: {len(errors)} problem(s) in the docs' shell blocks", file=sys.stderr)
        return 1
    kinds = [b.marker[0] for b in blocks]
    summary = (f"{len(blocks)} shell blocks: {kinds.count('run')} run here, "
               f"{kinds.count('run-by')} run by other tests, {kinds.count('paper')} on paper")
    if not args.run:
        print(summary + " (markers checked; --run runs them)")
        return 0
    if kinds.count("run") == 0:
        print("FAILED: --run, but no block is marked run: nothing was run", file=sys.stderr)
        return 1
    failed = 0
    for b in blocks:
        if b.marker[0] != "run":
            continue
        ok, output, status, seconds = run_block(b, repo, args.timeout)
        print(f"{'ok  ' if ok else 'FAIL'} {b.where()} ({seconds:.1f} s)")
        if not ok:
            failed += 1
            print(f"{b.where()}: the block failed ({status}); it runs with bash -euo pipefail "
                  f"from {repo}:", file=sys.stderr)
            print("".join(f"    | {l}\n" for l in b.script().split("\n")), file=sys.stderr)
            print("its output (last 40 lines):", file=sys.stderr)
            print("\n".join(output.rstrip().split("\n")[-40:]), file=sys.stderr)
    if failed:
        print(f"\nFAILED: {failed} block(s) marked run did not run as written. Mend the command "
              f"or the doc; if it cannot run here, mark it paper with the reason.", file=sys.stderr)
        return 1
    print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
