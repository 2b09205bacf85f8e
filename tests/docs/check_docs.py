#!/usr/bin/env python3
"""Every shell command in README.md and docs/*.md is run by a test.

A shell block is a fenced block labelled sh, bash, shell, console or zsh, and any other fenced
block (no label, or one that names no other language) that holds a transcript (lines starting
with "$ ") or whose first command is plainly one. Each carries a marker on the line right before
its opening fence:

  <!-- docs: run -->                  run here (--run), as written, from the top folder of a
                                      scratch copy of the tree; clauses after ";" add to it:
      ; with NAME                     first run tests/docs/fixtures/NAME.sh in the copy
      ; needs build/PRESET            link that build folder into the copy too
      ; replace OLD => NEW            run with the placeholder OLD replaced by NEW
      ; in place                      run in the real top folder; fails if git status changed
  <!-- docs: run-by WHAT[, WHAT] -->  something else runs exactly this: scripts/test.sh,
                                      step:NAME (a step of scripts/test.sh whose name starts
                                      with NAME) or ctest:NAME (a registered ctest entry)
  <!-- docs: paper REASON -->         nothing can run it here; REASON says what is missing

A table of figures that a block marked "run" prints stands under it with a marker of its own on
the line before its header row, naming the columns to check:

  <!-- docs: figures COLUMN[, COLUMN] -->

Each row whose checked cells hold numbers names, first in backticks in its first cell, the name
that starts its line of the block's output (`GB02` for "GB02: 561 instructions ..."); with --run
every such number must be one of that line's, equal at the precision the table shows (35.1 for
35.06).

Without --run only the markers are checked (the ctest entry build.docs_commands_marked). With
--run every "run" block runs too (the test command's docs step, scripts/check-docs.sh). The
scratch copy holds the tracked and untracked files without build/; build/dev in it is a link to
the real dev build, whose peer tool is on PATH; ctest there fails when it selects no test. A
script block runs under bash -e -o pipefail. A transcript runs its commands in one shell, one
after another; each command's output (standard output and error together) must be the lines shown
under it, where "..." inside a line stands for any text and a line of "..." alone for any number
of lines; a command shown without output has only its status checked. A command must exit with
status 0, unless a line under it starts with "PROGRAM: " (PROGRAM being its command's name, as a
tool writes its errors), when it must fail, or the next command is "echo $?", which shows the
status. An indented code block of commands is refused: commands are fenced, so they can be marked.

A block that fails (or cannot be set up) is reported with its page and line, and the others still
run; each runs in a scratch tree and work folder of its own, removed whatever happened. The
summary counts what passed and what failed.

Exit status: 0 when every marker is sound and, with --run, every block marked to run passed,
at least one ran, and every table of figures agrees with its block; 1 otherwise.
"""

import argparse
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

SHELL_LANGS = {"sh", "bash", "shell", "console", "zsh", "shell-session", "shellsession"}
# Labels of other languages: their blocks are never commands, whatever they hold.
OTHER_LANGS = {
    "c", "cc", "cpp", "c++", "h", "java", "kotlin", "kt", "kts", "python", "py", "json", "jsonc",
    "properties", "cmake", "xml", "yaml", "yml", "toml", "ini", "diff", "groovy", "gradle",
    "makefile", "make", "proguard", "pro", "asm", "html", "markdown", "md", "javascript", "js",
}
# First words that make an unlabelled block plainly a command, beside paths and what PATH finds.
COMMAND_WORDS = {
    "cd", "export", "for", "if", "while", "set", "source", ".", "env", "sudo", "time", "unset",
    "cmake", "ctest", "make", "ninja", "git", "python3", "python", "pip", "cc", "gcc", "g++",
    "clang", "java", "javac", "gradle", "./gradlew", "cat", "echo", "printf", "ls", "cp", "mv",
    "rm", "mkdir", "taskset", "apt-get", "pkg-config", "readelf", "objdump", "talvex-peer",
}
TOP_FOLDERS_RE = re.compile(r"^(\./|\.\./|/|scripts/|build/|peer/|bench/|tests/|android/|"
                            r"python/|java/|cmake/|fuzz/|deploy/|src/|out/)")
FIXTURE_DIR = "tests/docs/fixtures"
MARKER_RE = re.compile(r"^\s*<!--\s*docs\s*:(.*?)-->\s*$")
MARKER_START_RE = re.compile(r"^\s*<!--\s*docs?\b", re.IGNORECASE)
FENCE_RE = re.compile(r"^( *)(`{3,}|~{3,})\s*([^\s`{]*)")
ENV_ASSIGN_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=")

HOW_TO_MARK = """Put one of these on the line right before the block's opening fence:
  <!-- docs: run -->              the docs step runs it as written (in a scratch copy of the tree);
                                  "; with FIXTURE", "; needs build/PRESET", "; replace OLD => NEW"
                                  and "; in place" add to it
  <!-- docs: run-by WHAT -->      already run as written by WHAT: scripts/test.sh,
                                  step:NAME (a step of scripts/test.sh) or ctest:NAME
  <!-- docs: paper REASON -->     it cannot run here; REASON says why (e.g. needs an Android SDK)
and before a table of figures that the run block above it prints:
  <!-- docs: figures COLUMN, ... -->  the columns whose figures its output must give
See "Commands in the docs" in docs/hacking.md."""


class Block:
    def __init__(self, path, line, lang, kind, lines, marker, marker_line):
        self.path = path            # as given on the command line
        self.line = line            # 1-based line of the first content line
        self.fence_line = line - 1 if kind == "fenced" else line
        self.lang = lang
        self.kind = kind            # "fenced" or "indented"
        self.lines = lines          # the content, indentation of the block removed
        self.marker = marker        # the marker's text after "docs:", or None
        self.marker_line = marker_line

    def where(self):
        return f"{self.path}:{self.fence_line}"


class Table:
    """A table of figures: <!-- docs: figures COLUMN, ... --> on the line before its header. Each
    row whose checked cells hold numbers names, first in backticks in its first cell, the line of
    the block's output that gives them (the line starts with that name)."""

    def __init__(self, path, line, marker, header, rows, block):
        self.path = path
        self.line = line            # 1-based line of the header row
        self.marker = marker        # the marker's text after "docs:"
        self.header = header        # header cells
        self.rows = rows            # [(1-based line, [cells])]
        self.block = block          # the last code block before the table on the page, or None
        self.columns = []

    def where(self):
        return f"{self.path}:{self.line}"


FIGURE_RE = re.compile(r"(?<![\w.])\d+(?:,\d{3})*(?:\.\d+)?(?![\w])")


def table_cells(line):
    cells = line.strip().strip("|").split("|")
    return [c.strip() for c in cells]


def row_key(cells):
    m = re.search(r"`([^`]+)`", cells[0]) if cells else None
    return m.group(1) if m else None


def check_table(table):
    """Marker errors of a table of figures, found without running anything."""
    text = table.marker.strip()[len("figures"):].strip()
    table.columns = [c.strip() for c in text.split(",") if c.strip()]
    if not table.columns:
        return [f"{table.where()}: `figures` needs the columns to check: <!-- docs: figures "
                f"instructions, per byte -->"]
    errors = [f"{table.where()}: `figures` names the column {c!r}, which the table has not "
              f"(its columns: {', '.join(table.header)})" for c in table.columns if c not in table.header]
    b = table.block
    marker, _ = parse_marker(b.marker) if b is not None and b.marker else (None, None)
    if marker is None or not marker.run:
        errors.append(f"{table.where()}: a table of figures stands under the block whose output gives "
                      f"them, which must be marked <!-- docs: run -->"
                      + (f" (the block above, {b.where()}, is not)" if b is not None else
                         " (there is no block above it)"))
    for line, cells in table.rows:
        if figures_of(table, cells) and row_key(cells) is None:
            errors.append(f"{table.path}:{line}: a row of figures names no output line: put the name "
                          f"the output line starts with in backticks first in its first cell")
    return errors


def figures_of(table, cells):
    """[(column, figure)] of a row's checked columns."""
    out = []
    for c in table.columns:
        k = table.header.index(c) if c in table.header else len(cells)
        if k < len(cells):
            out += [(c, f) for f in FIGURE_RE.findall(cells[k])]
    return out


def compare_table(table, output):
    """Each figure of the checked columns must be a number of the output line its row names, equal
    at the table's precision (35.06 is shown as 35.1). Returns the problems."""
    lines = output.split("\n")
    problems = []
    for line, cells in table.rows:
        key = row_key(cells)
        figures = figures_of(table, cells)
        if not figures or key is None:
            continue
        found = [l for l in lines if l.startswith(key) and l[len(key):len(key) + 1] in (":", " ", "\t")]
        if not found:
            problems.append(f"{table.path}:{line}: no line of the output starts with `{key}`")
            continue
        numbers = FIGURE_RE.findall(found[0])
        for column, figure in figures:
            value = figure.replace(",", "")
            places = len(value.split(".")[1]) if "." in value else 0
            if not any(f"{float(n.replace(',', '')):.{places}f}" == value for n in numbers):
                problems.append(f"{table.path}:{line}: the table says {figure} ({column}) for `{key}`, "
                                f"which its output line does not give:\n    {found[0]}")
    return problems


class Marker:
    def __init__(self, kind):
        self.kind = kind            # "run", "run-by" or "paper"
        self.run = kind == "run"
        self.reason = ""            # what runs it (run-by) or what is missing (paper)
        self.fixtures = []
        self.needs = []
        self.replace = []
        self.in_place = False


def parse_marker(text):
    """Returns (Marker, None) or (None, error message)."""
    text = text.strip()
    m = re.match(r"(run-by|run|paper)\b\s*(.*)$", text, re.DOTALL)
    if not m:
        return None, f'unknown marker "docs: {text}"\n{HOW_TO_MARK}'
    kind, rest = m.group(1), m.group(2).strip()
    marker = Marker(kind)
    if kind == "paper":
        if not rest:
            return None, "`paper` needs a reason: <!-- docs: paper needs ... -->"
        marker.reason = rest
        return marker, None
    if kind == "run-by":
        if not rest:
            return None, f"`run-by` needs what runs it\n{HOW_TO_MARK}"
        marker.reason = rest
        return marker, None
    if rest and not rest.startswith(";"):
        return None, f'`run` takes clauses after ";" (got {rest!r})'
    for clause in (c.strip() for c in rest.split(";")[1:]):
        if clause.startswith("with "):
            name = clause[5:].strip()
            if not re.fullmatch(r"[A-Za-z0-9_-]+", name):
                return None, f'fixture name "{name}" is not a plain name (tests/docs/fixtures/NAME.sh)'
            marker.fixtures.append(name)
        elif clause.startswith("needs "):
            d = clause[6:].strip()
            if not re.fullmatch(r"build/[A-Za-z0-9_-]+", d):
                return None, f'"needs {d}": name a build folder, build/PRESET'
            marker.needs.append(d)
        elif clause == "in place":
            marker.in_place = True
        elif clause.startswith("replace "):
            parts = clause[8:].split("=>")
            if len(parts) != 2 or not parts[0].strip():
                return None, f'"{clause}": write it as "replace OLD => NEW"'
            marker.replace.append((parts[0].strip(), parts[1].strip()))
        else:
            return None, f'unknown clause "{clause}" of `run` (with, needs, replace, in place)'
    if marker.in_place and marker.fixtures:
        return None, "a block run in place has no fixture: fixtures write files, which go in the scratch copy"
    return marker, None


def test_steps(repo):
    """The step names of scripts/test.sh; `preset NAME` makes NAME: configure, build and test."""
    try:
        with open(os.path.join(repo, "scripts", "test.sh"), encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return []
    steps = re.findall(r'^\s*step "([^"$]+)', text, re.M)
    for p in re.findall(r"^preset (\S+)", text, re.M):
        steps += [f"{p}: configure", f"{p}: build", f"{p}: test"]
    return steps


def cmake_sources(repo):
    out = []
    for root, dirs, files in os.walk(repo):
        dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
        for f in files:
            if f == "CMakeLists.txt" or f.endswith(".cmake"):
                with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
                    out.append(fh.read())
    return "\n".join(out)


def check_run_by(marker, steps, cmake_text):
    """Errors of a run-by marker: each WHAT must name something that exists."""
    errors = []
    for what in (w.strip() for w in marker.reason.split(",")):
        if what == "scripts/test.sh":
            continue
        if what.startswith("step:"):
            name = what[5:].strip()
            if not name or not any(s.startswith(name) for s in steps):
                errors.append(f"scripts/test.sh has no step {name!r} (its steps: {', '.join(steps)})")
        elif what.startswith("ctest:"):
            name = what[6:].strip()
            # NAME.soft, NAME.ttable and NAME_dev_deployment are made from NAME's registration.
            base = re.sub(r"(_dev_deployment)?(\.soft|\.ttable)?$", "", name)
            if not name or not re.search(r"(?<![\w.])" + re.escape(base) + r"(?![\w.])", cmake_text):
                errors.append(f"no ctest entry {name!r} is registered in any CMakeLists.txt or .cmake file")
        else:
            errors.append(f"run-by {what!r}: say scripts/test.sh, step:NAME or ctest:NAME")
    return errors


def parse_page(path, tables=None):
    """Every code block of a Markdown page, with the marker before it, and marker errors; the
    tables of figures go to tables."""
    with open(path, encoding="utf-8") as f:
        text = f.read().split("\n")
    blocks, errors = [], []
    tables = [] if tables is None else tables
    pending = None      # (marker text, line) of a marker still waiting for its block
    i, n = 0, len(text)
    prev_blank = True
    while i < n:
        line = text[i]
        fence = FENCE_RE.match(line)
        if fence and pending and pending[0].strip().startswith("figures"):
            errors.append(f"{path}:{pending[1]}: `figures` marks a table of figures, not a code block")
            pending = None
        if pending and pending[0].strip().startswith("figures") and line.lstrip().startswith("|"):
            j = i
            while j < n and text[j].lstrip().startswith("|"):
                j += 1
            rows = [(k + 1, table_cells(text[k])) for k in range(i + 2, j)]
            tables.append(Table(path, i + 1, pending[0], table_cells(line), rows,
                                blocks[-1] if blocks else None))
            pending = None
            i = j
            prev_blank = False
            continue
        if fence and len(fence.group(1)) <= 12:
            indent, ticks, lang = len(fence.group(1)), fence.group(2), fence.group(3).lower()
            start = i + 1
            j = start
            close = re.compile(r"^ *" + re.escape(ticks[0]) + "{" + str(len(ticks)) + r",}\s*$")
            while j < n and not close.match(text[j]):
                j += 1
            body = [l[indent:] if l[:indent].strip() == "" else l.lstrip() for l in text[start:j]]
            blocks.append(Block(path, start + 1, lang, "fenced", body,
                                pending[0] if pending else None, pending[1] if pending else None))
            pending = None
            i = j + 1
            prev_blank = False
            continue
        if prev_blank and line.startswith("    ") and line.strip():
            j = i
            while j < n and (text[j].startswith("    ") or not text[j].strip()):
                j += 1
            while j > i and not text[j - 1].strip():
                j -= 1
            body = [l[4:] for l in text[i:j]]
            blocks.append(Block(path, i + 1, "", "indented", body, None, None))
            i = j
            prev_blank = False
            continue
        m = MARKER_RE.match(line)
        if m:
            if pending:
                errors.append(f"{path}:{pending[1]}: marker followed by another marker, not by a block")
            pending = (m.group(1), i + 1)
        elif MARKER_START_RE.match(line):
            errors.append(f"{path}:{i + 1}: looks like a docs marker but is not one\n{HOW_TO_MARK}")
        elif not line.strip() and pending:
            errors.append(f"{path}:{pending[1]}: the marker must stand on the line right before the "
                          f"block's opening fence, with no blank line between")
            pending = None
        elif line.strip() and pending:
            errors.append(f"{path}:{pending[1]}: marker not followed by a code block "
                          f"(a marker goes on the line before the block's opening fence)")
            pending = None
        prev_blank = not line.strip()
        i += 1
    if pending:
        errors.append(f"{path}:{pending[1]}: marker at the end of the page, before no block")
    return blocks, errors


def first_word(line):
    try:
        words = shlex.split(line, comments=True)
    except ValueError:
        words = line.split()
    while words and ENV_ASSIGN_RE.match(words[0]):
        words = words[1:]
    return words[0] if words else None


def is_transcript(block):
    return any(l.startswith("$ ") or l == "$" for l in block.lines)


def looks_like_commands(block):
    for line in block.lines:
        s = line.strip()
        if not s or s.startswith("#"):
            continue
        word = first_word(s)
        if word is None:
            continue
        return (word in COMMAND_WORDS or bool(TOP_FOLDERS_RE.match(word))
                or shutil.which(word) is not None)
    return False


def is_shell(block):
    if block.marker is not None:
        return True
    if block.lang in SHELL_LANGS:
        return True
    if block.lang in OTHER_LANGS:
        return False
    return is_transcript(block) or looks_like_commands(block)


def parse_transcript(block):
    """[(command, 0-based line of the command, [expected output lines])]."""
    steps = []
    lines = block.lines
    k = 0
    while k < len(lines):
        line = lines[k]
        if line.startswith("$ ") or line == "$":
            cmd = [line[2:]]
            at = k
            while cmd[-1].endswith("\\") and k + 1 < len(lines):
                k += 1
                cmd.append(lines[k])
            steps.append(["\n".join(cmd), at, []])
        elif steps:
            steps[-1][2].append(line.rstrip())
        elif line.strip():
            return None, k          # output before the first command
        k += 1
    for s in steps:
        while s[2] and not s[2][-1]:
            s[2].pop()
    return steps, None


def line_matches(pattern, actual):
    parts = pattern.split("...")
    return re.fullmatch(".*".join(re.escape(p) for p in parts), actual, re.DOTALL) is not None


def output_matches(expected, actual):
    memo = {}

    def go(e, a):
        if (e, a) in memo:
            return memo[(e, a)]
        if e == len(expected):
            r = a == len(actual)
        elif expected[e].strip() == "...":
            r = any(go(e + 1, b) for b in range(a, len(actual) + 1))
        else:
            r = a < len(actual) and line_matches(expected[e], actual[a]) and go(e + 1, a + 1)
        memo[(e, a)] = r
        return r

    return go(0, 0)


def command_name(cmd):
    word = first_word(cmd.split("\n")[0])
    return os.path.basename(word) if word else ""


class Runner:
    def __init__(self, repo, build_dir, timeout, keep):
        self.repo = repo
        self.build_dir = build_dir
        self.timeout = timeout
        self.keep = keep
        self.scratch_root = tempfile.mkdtemp(prefix="docs-check-")
        self.files = self._tree_files()
        self.count = 0              # blocks run so far: each has its own numbered scratch tree
        self.output = ""            # what the last block printed

    def _tree_files(self):
        try:
            out = subprocess.run(["git", "-C", self.repo, "ls-files", "-co", "--exclude-standard", "-z"],
                                 check=True, capture_output=True).stdout.decode()
            files = [f for f in out.split("\0") if f]
        except (OSError, subprocess.CalledProcessError):
            files = []
            for root, dirs, names in os.walk(self.repo):
                rel = os.path.relpath(root, self.repo)
                if rel == ".":
                    dirs[:] = [d for d in dirs if d not in (".git", "build")]
                files += [os.path.normpath(os.path.join(rel, nm)) for nm in names]
        return [f for f in files if not f.startswith("build/")]

    def make_copy(self, top, needs):
        """Copies the tree into top, with build/dev and the builds in needs linked; returns an error
        message, or None."""
        for d in needs:
            if not os.path.isdir(os.path.join(self.repo, d)):
                return f"needs {d}, which does not exist: build it first (cmake --preset " \
                       f"{d[6:]} && cmake --build --preset {d[6:]})"
        for f in self.files:
            src = os.path.join(self.repo, f)
            if not os.path.lexists(src):
                continue            # deleted but not yet committed
            dst = os.path.join(top, f)
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            if os.path.islink(src):
                os.symlink(os.readlink(src), dst)
            else:
                shutil.copy2(src, dst)
        os.makedirs(os.path.join(top, "build"), exist_ok=True)
        os.symlink(self.build_dir, os.path.join(top, "build", "dev"))
        for d in needs:
            if d != "build/dev":
                os.symlink(os.path.join(self.repo, d), os.path.join(top, d))
        return None

    def shim_dir(self):
        """A folder put first on PATH whose ctest refuses to select no test: a block that names a
        test entry which no longer exists fails instead of running nothing."""
        d = os.path.join(self.scratch_root, "shims")
        if not os.path.isdir(d):
            real = shutil.which("ctest")
            os.makedirs(d)
            if real:
                with open(os.path.join(d, "ctest"), "w") as f:
                    f.write(f'#!/bin/sh\nexec {shlex.quote(real)} --no-tests=error "$@"\n')
                os.chmod(os.path.join(d, "ctest"), 0o755)
        return d


    def env(self, work):
        env = dict(os.environ)
        env.pop("TALVEX_DEPLOYMENT", None)
        env["PATH"] = os.pathsep.join([self.shim_dir(), os.path.join(self.build_dir, "peer", "tool"),
                                       env.get("PATH", "")])
        env["TMPDIR"] = os.path.join(work, "tmp")
        jobs = env.get("TALVEX_JOBS", "6")
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", jobs)
        env.setdefault("CTEST_PARALLEL_LEVEL", jobs)
        return env

    def sh(self, script, top, env):
        try:
            p = subprocess.run(["bash", "--noprofile", "--norc", script], cwd=top, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=self.timeout)
            return p.returncode, (p.stdout + p.stderr).decode(errors="replace")
        except subprocess.TimeoutExpired as e:
            out = ((e.stdout or b"") + (e.stderr or b"")).decode(errors="replace")
            return None, out

    def tree_state(self):
        try:
            return subprocess.run(["git", "-C", self.repo, "status", "--porcelain", "--untracked-files=all"],
                                  check=True, capture_output=True).stdout.decode()
        except (OSError, subprocess.CalledProcessError) as e:
            return f"(git status failed: {e})"

    def run_block(self, block, marker):
        """Returns (ok, message); self.output is then what the block printed. Every block gets a
        number of its own, and its scratch tree and work folder (the checker's files and the
        block's TMPDIR) are removed on every way out, unless --keep."""
        self.count += 1
        self.output = ""
        top = os.path.join(self.scratch_root, f"tree{self.count}")
        work = os.path.join(self.scratch_root, f"work{self.count}")
        try:
            os.makedirs(os.path.join(work, "tmp"))
            if marker.in_place:
                for d in marker.needs:
                    if not os.path.isdir(os.path.join(self.repo, d)):
                        return False, f"needs {d}, which does not exist: build it first"
                before = self.tree_state()
                ok, msg = self._run(block, marker, self.repo, work)
                after = self.tree_state()
                if ok and after != before:
                    return False, ("it ran in place and changed the tree (git status before and "
                                   "after differ); drop \"in place\" so that it runs in the scratch "
                                   "copy:\n" + indent(after))
                return ok, msg
            err = self.make_copy(top, marker.needs)
            if err:
                return False, err
            return self._run(block, marker, top, work)
        except OSError as e:
            return False, f"the checker could not set the block up: {e}"
        finally:
            if not self.keep:
                shutil.rmtree(top, ignore_errors=True)
                shutil.rmtree(work, ignore_errors=True)

    def _run(self, block, marker, top, work):
        env = self.env(work)
        for fx in marker.fixtures:
            path = os.path.join(self.repo, FIXTURE_DIR, fx + ".sh")
            if not os.path.isfile(path):
                return False, f"fixture {FIXTURE_DIR}/{fx}.sh does not exist"
            rc, out = self.sh(path, top, env)
            if rc != 0:
                return False, f"fixture {fx} failed (status {rc}):\n{indent(out)}"
        lines = list(block.lines)
        for old, new in marker.replace:
            if not any(old in l for l in lines):
                return False, f'"replace {old} => ..." but the block does not hold "{old}"'
            lines = [l.replace(old, new) for l in lines]
        if is_transcript(block):
            return self._run_transcript(block, lines, top, work, env)
        return self._run_script(block, lines, top, work, env)

    def _run_script(self, block, lines, top, work, env):
        script = os.path.join(work, "block.sh")
        with open(script, "w") as f:
            # One line of preamble: line k of the block is line k + 1 of the script.
            f.write("set -eEo pipefail; trap '__rc=$?; echo \"docs-check: line $((LINENO - 1)) of the "
                    "block exited with status $__rc\" >&2' ERR\n")
            f.write("\n".join(lines) + "\n")
        rc, out = self.sh(script, top, env)
        self.output = out
        if rc is None:
            return False, f"timed out after {self.timeout} s:\n{indent(out)}"
        if rc != 0:
            m = re.findall(r"docs-check: line (\d+) of the block exited with status (\d+)", out)
            where = f"{block.path}:{block.line + int(m[-1][0]) - 1}: " if m else ""
            return False, f"{where}exit status {rc}:\n{indent(out)}"
        n = sum(1 for l in lines if l.strip() and not l.strip().startswith("#"))
        return True, f"{n} line{'' if n == 1 else 's'}"

    def _run_transcript(self, block, lines, top, work, env):
        steps, bad = parse_transcript(Block(block.path, block.line, block.lang, block.kind, lines, None, None))
        if steps is None:
            return False, (f"{block.path}:{block.line + bad}: a transcript starts with a command "
                           f'("$ COMMAND"), not with output')
        outdir = os.path.join(work, "out")
        os.makedirs(outdir)
        script = os.path.join(work, "block.sh")
        with open(script, "w") as f:
            f.write("set -o pipefail\n__docs_rc=0\n")
            for k, (cmd, _, _) in enumerate(steps):
                f.write(f"{{ (exit $__docs_rc); {cmd}\n}} >{shlex.quote(outdir)}/out.{k} 2>&1 </dev/null\n"
                        f"__docs_rc=$?; echo $__docs_rc >{shlex.quote(outdir)}/rc.{k}\n")
        rc, out = self.sh(script, top, env)
        if rc is None:
            return False, f"timed out after {self.timeout} s:\n{indent(out)}"
        problems = []
        for k, (cmd, at, expected) in enumerate(steps):
            where = f"{block.path}:{block.line + at}"
            try:
                with open(f"{outdir}/rc.{k}") as f:
                    status = int(f.read())
                with open(f"{outdir}/out.{k}", encoding="utf-8", errors="replace") as f:
                    actual = [l.rstrip() for l in f.read().split("\n")]
            except OSError:
                problems.append(f"{where}: $ {cmd}\n  did not run (the shell stopped before it):\n{indent(out)}")
                break
            while actual and not actual[-1]:
                actual.pop()
            self.output += "".join(l + "\n" for l in actual)
            if expected and not output_matches(expected, actual):
                problems.append(f"{where}: $ {cmd}\n  output differs from the page (status {status}).\n"
                                f"  page:\n{indent(expected, 4)}\n  got:\n{indent(actual, 4)}")
                continue
            if k + 1 < len(steps) and steps[k + 1][0].strip() == "echo $?":
                continue
            name = command_name(cmd)
            fails = bool(name) and any(l.startswith(name + ": ") for l in expected)
            if fails and status == 0:
                problems.append(f"{where}: $ {cmd}\n  the page shows an error, but it exited with status 0")
            elif not fails and status != 0:
                problems.append(f"{where}: $ {cmd}\n  exited with status {status}; the page shows it "
                                f"succeed (an error line \"{name}: ...\" or a following \"echo $?\" "
                                f"would show a failure)\n{indent(actual, 4)}")
        if problems:
            return False, "\n".join(problems)
        return True, f"{len(steps)} command{'' if len(steps) == 1 else 's'}"

    def close(self):
        if not self.keep:
            shutil.rmtree(self.scratch_root, ignore_errors=True)


def indent(text, n=4):
    lines = text if isinstance(text, list) else text.rstrip("\n").split("\n")
    lines = lines[-60:]
    return "\n".join(" " * n + l for l in lines)


def syntax_error(block):
    """bash -n over the block's commands (a transcript's "$ " lines): blocks that are not run here
    are at least read as shell, so that a broken quote or loop shows."""
    if is_transcript(block):
        steps, _ = parse_transcript(block)
        script = "\n".join(cmd for cmd, _, _ in steps or [])
    else:
        script = "\n".join(block.lines)
    p = subprocess.run(["bash", "-n"], input=script.encode(), capture_output=True)
    return p.stderr.decode(errors="replace").strip().replace("bash: ", "", 1) if p.returncode else None


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--run", action="store_true", help="also run the blocks marked run")
    ap.add_argument("--repo", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."),
                    help="the top folder")
    ap.add_argument("--build-dir", help="the dev build, whose peer tool goes on PATH (default: build/dev)")
    ap.add_argument("--timeout", type=int, default=600, help="seconds a block may take")
    ap.add_argument("--keep", action="store_true", help="keep the scratch copies")
    ap.add_argument("pages", nargs="*", help="default: README.md and docs/*.md")
    args = ap.parse_args(argv)
    repo = os.path.abspath(args.repo)
    build_dir = os.path.abspath(args.build_dir or os.path.join(repo, "build", "dev"))
    pages = args.pages or [os.path.relpath(p) for p in
                           [os.path.join(repo, "README.md")] + sorted(glob.glob(os.path.join(repo, "docs", "*.md")))]
    started = time.monotonic()
    os.environ["PATH"] = os.path.join(build_dir, "peer", "tool") + os.pathsep + os.environ.get("PATH", "")

    failures, plan, unmarked, tables = [], [], False, []
    steps, cmake_text = test_steps(repo), cmake_sources(repo)
    for page in pages:
        page_tables = []
        blocks, errors = parse_page(page, page_tables)
        failures += errors
        for t in page_tables:
            failures += check_table(t)
        tables += page_tables
        for b in blocks:
            if not is_shell(b):
                continue
            kind = "transcript" if is_transcript(b) else (b.lang or b.kind)
            if b.kind == "indented":
                failures.append(f"{b.where()}: an indented code block of commands; write it as a fenced "
                                f"```sh block with a marker")
                unmarked = True
                continue
            if b.marker is None:
                failures.append(f"{b.where()}: a shell block ({kind}) with no marker:\n"
                                + "".join(f"    | {l}\n" for l in b.lines[:4]).rstrip("\n"))
                unmarked = True
                continue
            marker, err = parse_marker(b.marker)
            if err:
                failures.append(f"{b.path}:{b.marker_line}: {err}")
                continue
            if marker.kind == "run-by":
                failures += [f"{b.path}:{b.marker_line}: {e}" for e in check_run_by(marker, steps, cmake_text)]
            if not marker.run:
                err = syntax_error(b)
                if err:
                    failures.append(f"{b.where()}: not run here, but not even valid shell: {err}")
            plan.append((b, marker, kind))
    if not plan and not failures:
        failures.append("no shell block found in " + ", ".join(pages) + ": nothing was checked")

    kinds = [m.kind for _, m, _ in plan]
    summary = (f"{len(plan)} shell blocks: {kinds.count('run')} run here, "
               f"{kinds.count('run-by')} run by other tests, {kinds.count('paper')} on paper"
               + (f"; {len(tables)} table{'' if len(tables) == 1 else 's'} of figures" if tables else ""))
    ran = 0
    results = None
    if args.run and not failures:
        if not os.path.isdir(os.path.join(build_dir, "peer", "tool")):
            failures.append(f"no dev build in {build_dir} (its peer tool folder is missing): "
                            f"cmake --preset dev && cmake --build --preset dev first")
        else:
            ran, results = run_plan(plan, tables, repo, build_dir, args, failures)
            if ran == 0 and not failures:
                failures.append("no block ran: the pages hold no block marked <!-- docs: run -->, so "
                                "this check measured nothing")
    took = time.monotonic() - started
    if failures:
        print("\n" + "\n\n".join("FAILED: " + f for f in failures), file=sys.stderr)
        if unmarked:
            print("\n" + HOW_TO_MARK, file=sys.stderr)
        if results is not None:
            summary += (f"; {results['passed']} run and passed, {results['failed']} failed, "
                        f"{results['tables']} table(s) of figures checked, {took:.0f} s")
        print(f"\n{len(failures)} problem(s) in the docs' shell blocks; {summary}", file=sys.stderr)
        return 1
    if args.run:
        print(f"\n{summary}; {ran} run and passed, {results['tables']} table(s) of figures "
              f"checked, {took:.0f} s")
    else:
        print(summary + " (markers checked; --run runs them)")
    return 0


def run_plan(plan, tables, repo, build_dir, args, failures):
    """Runs every block marked run, one after another, whatever the others did, and checks the
    tables of figures under each against its output. Returns (blocks run and passed, counts)."""
    ran, done = 0, {}
    results = {"passed": 0, "failed": 0, "tables": 0}
    runner = Runner(repo, build_dir, args.timeout, args.keep)
    try:
        for b, marker, kind in plan:
            if not marker.run:
                print(f"{marker.kind:8} {b.where()}: {marker.reason}")
                continue
            key = ("\n".join(b.lines), tuple(marker.fixtures), tuple(marker.needs), tuple(marker.replace),
                   marker.in_place)
            t0 = time.monotonic()
            if key in done:
                ok, msg, output = True, None, done[key][1]
                print(f"ok       {b.where()} ({kind}): the same block as {done[key][0]}, which passed")
            else:
                try:
                    ok, msg = runner.run_block(b, marker)
                except Exception as e:  # a fault of the checker: report it with the block, go on
                    ok, msg = False, f"the checker failed on it: {type(e).__name__}: {e}"
                output = runner.output
                took = time.monotonic() - t0
                if ok:
                    done[key] = (b.where(), output)
                    print(f"ok       {b.where()} ({kind}, {msg}, {took:.1f} s)")
                else:
                    print(f"FAILED   {b.where()} ({kind}, {took:.1f} s)")
                    failures.append(f"{b.where()}: block marked to run failed: {msg}\n  (mend the command "
                                    f"or the page; if it cannot run here, mark it paper with the reason)")
            results["passed" if ok else "failed"] += 1
            ran += ok
            for t in tables:
                if t.block is not b:
                    continue
                if not ok:
                    failures.append(f"{t.where()}: the table of figures is not checked: its block failed")
                    continue
                problems = compare_table(t, output)
                results["tables"] += 1
                failures += problems
                print(f"{'ok' if not problems else 'FAILED':8} {t.where()} (table of figures, "
                      f"{len(t.rows)} rows)")
            sys.stdout.flush()
    finally:
        runner.close()
    return ran, results


if __name__ == "__main__":
    sys.exit(main())
