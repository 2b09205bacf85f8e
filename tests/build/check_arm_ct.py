#!/usr/bin/env python3
"""Lists the conditional branches and the register-indexed memory accesses of the library's
constant-time functions in an ARM build (32-bit Thumb-2 or AArch64) or in x86-64 object files,
from `objdump -d`, and fails on any that the list (tests/build/arm_constant_time.txt, or
tests/build/x86_constant_time.txt for x86-64) does not allow for a public reason.

What counts, per function (by symbol, static functions and compiler clones included):
  branch            a conditional branch: AArch64 b.<cc>, cbz/cbnz, tbz/tbnz; AArch32 b<cc>,
                    cbz/cbnz, and a branch or return predicated by an IT block (bxne, popne {pc})
  indexed-load      a load whose address takes a register offset: [xN, xM ...], [rN, rM ...]
                    (not one through the global offset table, whose base and offset both come
                    from the literal pool: its address is fixed)
  indexed-store     the same for a store
  conditional-load  a load or store predicated by an IT block (made or not made by a flag)
  indirect          a jump through a register or a table: tbb/tbh, br xN, bx rN (not lr),
                    mov pc / ldr pc
  stack-guard       a conditional branch, or IT-predicated return, next to a call of
                    __stack_chk_fail (either target): the stack protector's check, always allowed
  unknown           an instruction the disassembler did not decode: never allowed, since the
                    check cannot tell what it is
On x86-64 (AT&T syntax, the objects' relocations read with -r):
  branch            jcc, jrcxz/jecxz, loop/loope/loopne
  indexed-load      a memory operand with an index register, (%base,%index,scale) or
                    (,%index,scale), vector gathers' included; lea and the nop forms compute no
                    access and do not count
  indexed-store     the same as the last (destination) operand of an instruction that writes it
  conditional-load  a cmovcc or setcc with a memory operand
  indirect          jmp or call through a register or memory (not through a fixed address,
                    *N(%rip))
  stack-guard       a jcc next to, or to, a call of __stack_chk_fail
  unknown           (bad)
Conditional selects (csel, cset, a predicated move or ALU instruction in an IT block; cmovcc and
setcc between registers) are data operations, and NEON/AdvSIMD table permutes (vtbl, tbl) index
registers, not memory: neither counts. The check sees the form of an instruction, not where its
registers came from: an address computed first and then loaded with an immediate offset is not
seen.

Every function of the file must be classified in the list (check or exclude); the lines of the
list are described at its top. Usage:
  check_arm_ct.py --build gcc-a32|gcc-a64|clang-a32|clang-a64 --list LIST
                  (--objdump OBJDUMP LIBRARY [--planted BUILD_DIR] | --disassembly TEXT)
  check_arm_ct.py --build gcc-x64|clang-x64 --list LIST --objdump OBJDUMP
                  [--only NAME,...] [--planted-object OBJECT] OBJECT...
With --planted, a fault planted into a copy of B6414 (arm_ct_planted.cc: a branch on a data byte
and a load at another) is then compiled with BUILD_DIR's own command for src/b64/b64.cpp (from
its compile_commands.json) and checked too: unless the check reports both, it fails.
With --planted-object, OBJECT (x86_ct_planted.cc, built by CMake with the flags of the
files checked) is checked the same way: unless the check reports the branch and the indexed load
of its PLANTED_X64_FUNCTION, it fails. --only keeps, of the OBJECTs given, those compiled from
the sources named (aes_hw_x86_wide.cpp: the object file aes_hw_x86_wide.cpp.o or .o), exactly one
each. LIBRARY must keep its symbol table (the build tree's library, not the stripped one installed).
Exit status 0 when every finding is allowed, 1 on a finding not allowed or a list that does not
fit the build (a function not classified, a check line that matches nothing), 2 on bad usage or a
disassembly that shows no function.
"""

import argparse
import io
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

KINDS = ("branch", "indexed-load", "indexed-store", "conditional-load", "indirect")
AUTO_KINDS = ("stack-guard",)
NEVER_KINDS = ("unknown",)

CC = r"(?:eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)"
A32_COND_BRANCH = re.compile(r"^b(?:l|lx|x)?" + CC + r"(?:\.[nw])?$")
A64_COND_BRANCH = re.compile(r"^b\." + CC + r"$")
A32_REG = r"(?:r\d{1,2}|sb|sl|fp|ip|sp|lr|pc)"
A32_INDEXED = re.compile(r"\[(" + A32_REG + r"), -?(" + A32_REG + r")\b")
RETURN = re.compile(r"^pc, \[sp\], #4$")
A32_ALIASES = {"sb": "r9", "sl": "r10", "fp": "r11", "ip": "r12"}
NO_GPR_WRITE = ("str", "cmp", "cmn", "tst", "teq", "b", "cb", "push", "stm", "vst", "vcmp", "it",
                "nop", "pld", "dmb", "dsb", "isb", "tb", "vld", "vldr")
TWO_DESTS = ("umull", "smull", "umlal", "smlal", "umaal", "ldrd", "ldrexd")
A64_INDEXED = re.compile(r"\[(?:x\d{1,2}|sp), (?:[xw]\d{1,2}|[xw]zr)\b")
TARGET = re.compile(r"(?:0x)?([0-9a-f]+) <.*>\s*$")
HEADER = re.compile(r"^([0-9a-f]+) <(.+)>:\s*$")
INSN = re.compile(r"^\s*([0-9a-f]+):\s*(.*)$")
# The trap instructions lld pads between functions with.
PADDING = ("d4d4", "d4d4d4d4")
# The fault planted for the check's own proof: a copy of PLANTED_FUNCTION that branches on the
# value and reads at it, compiled with the command of the library file that holds the original.
PLANTED_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "arm_ct_planted.cc")
PLANTED_LIKE = "src/b64/b64.cpp"
PLANTED_FUNCTION = "B6414"
PLANTED_X64_FUNCTION = "talvex::wide_planted"
FORMAT = re.compile(r"file format (elf32-littlearm|elf64-littleaarch64|elf64-x86-64)")
ARCHES = {"elf32-littlearm": "a32", "elf64-littleaarch64": "a64", "elf64-x86-64": "x64"}
BUILDS = [f"{c}-{a}" for a in ("a32", "a64", "x64") for c in ("gcc", "clang")]
X64_PREFIXES = ("data16", "addr32", "cs", "ds", "es", "ss", "fs", "gs", "notrack", "bnd", "lock",
                "rep", "repz", "repe", "repnz", "repne")
X64_COND_BRANCH = re.compile(r"^(?:j(?!mp)[a-z]+|loop(?:n?[ez])?[lqw]?)$")
X64_INDEXED = re.compile(r"\((?:%\w+)?,%\w+(?:,\d+)?\)")
# Instructions whose last memory operand is read, not written.
X64_READS_LAST = ("cmp", "test", "bt", "ptest", "vptest", "ucomis", "comis", "vucomis", "vcomis",
                  "push", "prefetch", "call", "jmp")


@dataclass
class Insn:
    addr: int
    mnemonic: str
    operands: str

    reloc: str = ""  # the symbol of a relocation at this instruction (object files)

    def text(self):
        return f"{self.mnemonic} {self.operands}".strip()


@dataclass
class Function:
    symbol: str  # as objdump names it (demangled)
    name: str  # the symbol without return type, parameters and clone suffix
    insns: list = field(default_factory=list)


@dataclass
class Finding:
    kind: str
    insn: Insn


def function_name(symbol):
    """The demangled symbol without its return type, parameter list and clone suffixes:
    'void (anonymous namespace)::f<int, 0u>(int*) [clone .constprop.0]' gives
    '(anonymous namespace)::f<int, 0u>'; a plain C name stays as it is, less any '.part.0'."""
    s = re.sub(r"( \[clone [^\]]*\])+$", "", symbol)
    s = re.sub(r"(\.(constprop|isra|part|cold|lto_priv|localalias)(\.\d+)?)+$", "", s)
    # Parameter list: the last top-level parenthesis group at the end.
    if s.endswith(")"):
        depth = 0
        for i in range(len(s) - 1, -1, -1):
            if s[i] == ")":
                depth += 1
            elif s[i] == "(":
                depth -= 1
                if depth == 0:
                    if i > 0 and s[:i].strip():
                        s = s[:i]
                    break
        s = s.rstrip()
    # Return type: everything up to the last space outside brackets.
    depth = 0
    cut = -1
    for i, ch in enumerate(s):
        if ch in "(<":
            depth += 1
        elif ch in ")>":
            depth -= 1
        elif ch == " " and depth == 0:
            cut = i
    return s[cut + 1 :] if cut >= 0 else s


def strip_comment(ops):
    return re.sub(r"\s+(?:@|//)(?:\s.*)?$", "", ops).strip()


def parse_disassembly(text):
    """(arch, [Function]) from objdump -d output (GNU or LLVM)."""
    arch = None
    functions = []
    current = None
    for line in text.splitlines():
        m = FORMAT.search(line)
        if m:
            arch = ARCHES[m.group(1)]
            continue
        m = HEADER.match(line)
        if m:
            symbol = m.group(2)
            current = Function(symbol, function_name(symbol))
            functions.append(current)
            continue
        if current is None:
            continue
        m = INSN.match(line)
        if not m:
            continue
        if arch == "x64":
            x64_line(current, int(m.group(1), 16), m.group(2))
            continue
        fields = m.group(2).split("\t")
        # GNU: bytes, mnemonic, operands[, comment]; LLVM: bytes and spaces, mnemonic, operands.
        if len(fields) < 2:
            continue
        encoding = fields[0].replace(" ", "")
        mnemonic = fields[1].strip()
        operands = "\t".join(fields[2:])
        if encoding in PADDING:
            continue
        if mnemonic in ("<unknown>", ".inst") or "undefined" in operands:
            mnemonic = "<unknown>"  # not decoded: the check cannot see what it is
        elif not mnemonic or mnemonic.startswith("."):
            continue  # data in the text (literal pools)
        current.insns.append(Insn(int(m.group(1), 16), mnemonic, strip_comment(operands)))
    return arch, functions


def x64_line(fn, addr, rest):
    """Adds one line of x86-64 objdump output to fn: an instruction (GNU: bytes, tab, mnemonic and
    operands separated by spaces; LLVM: a tab between them too), a relocation (objdump -r), which
    names its symbol on the instruction before it, or the continuation of a long encoding."""
    if rest.startswith("R_X86_64"):
        if fn.insns:
            fn.insns[-1].reloc = rest.split("\t")[-1].strip()
        return
    fields = rest.split("\t")
    if len(fields) < 2:
        return  # the rest of a long instruction's bytes
    words = re.sub(r"\s+#.*$", "", " ".join(fields[1:])).split()
    while words and words[0] in X64_PREFIXES or (words and words[0].startswith("rex")):
        words.pop(0)
    if not words:
        return  # a lone prefix
    mnemonic, operands = words[0], " ".join(words[1:])
    if mnemonic == "(bad)":
        mnemonic = "<unknown>"
    fn.insns.append(Insn(addr, mnemonic, operands))


def x64_operands(ops):
    """The operands of an AT&T instruction, split at the commas outside parentheses."""
    out, depth, cur = [], 0, ""
    for ch in ops:
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
            continue
        depth += ch == "("
        depth -= ch == ")"
        cur += ch
    return out + [cur.strip()] if cur.strip() else out


def classify_x64(mn, ops):
    """The kind of one x86-64 instruction, or None when it does not count."""
    if mn == "<unknown>":
        return "unknown"
    if mn.startswith("nop") or mn.startswith("lea"):
        return None  # no memory access
    if X64_COND_BRANCH.match(mn):
        return "branch"
    if mn.rstrip("q") in ("jmp", "call"):
        fixed = re.fullmatch(r"\*-?(?:0x)?[0-9a-f]*\(%rip\)", ops)
        return "indirect" if ops.startswith("*") and not fixed else None
    if re.match(r"(?:cmov|set)(?!.*(?:ss|sd|ps|pd)$)", mn) and "(" in ops:
        return "conditional-load"
    operands = x64_operands(ops)
    indexed = [o for o in operands if X64_INDEXED.search(o)]
    if not indexed:
        return None
    if operands[-1] in indexed and not mn.startswith(X64_READS_LAST):
        return "indexed-store"
    return "indexed-load"


def is_stack_fail_call(insn):
    return insn is not None and insn.mnemonic in ("bl", "blx", "call", "callq") and (
        "__stack_chk_fail" in insn.operands or "__stack_chk_fail" in insn.reloc)


def branch_target(insn):
    m = TARGET.search(insn.operands)
    return int(m.group(1), 16) if m else None


def canon(reg):
    return A32_ALIASES.get(reg, reg)


def track_literal(literal, base, ops):
    """Updates the set of AArch32 registers whose value comes from the literal pool: a
    pc-relative load (ldr rX, [pc, #N]) or such a value plus pc (add rX, pc). Every other write
    of a register, and every call, takes it out."""
    regs = [canon(r) for r in re.findall(r"\b(r\d{1,2}|sb|sl|fp|ip|lr)\b", ops)]
    if base in ("bl", "blx"):
        literal.difference_update({"r0", "r1", "r2", "r3", "r12", "r14", "lr"})
        return
    if base.startswith(("ldm", "pop")) or re.search(r"\]!|\], ", ops):
        literal.difference_update(regs)  # loaded registers, or a base written back
        if base.startswith(("ldm", "pop")):
            return
    if base.startswith(NO_GPR_WRITE) and not base.startswith(("bfc", "bfi", "bic")):
        return
    if not regs:
        return
    dests = regs[:2] if base.startswith(TWO_DESTS) else regs[:1]
    if base == "ldr" and re.fullmatch(r"r\d{1,2}|sb|sl|fp|ip|lr", ops.split(",")[0].strip()) and \
            re.search(r"\[pc, #-?\d+\]", ops):
        literal.add(dests[0])
    elif base == "add" and re.fullmatch(r"(\w+), pc", ops) and dests[0] in literal:
        pass  # a literal offset made an address: still fixed
    else:
        literal.difference_update(dests)


def base_mnemonic(mn):
    return mn.split(".")[0]


def classify(arch, fn):
    """The findings of one function, in address order."""
    findings = []
    by_addr = {insn.addr: i for i, insn in enumerate(fn.insns)}
    it_left = 0

    def neighbour_is_stack_fail(i, insn):
        target = branch_target(insn)
        def at(j):
            # x86-64 code clears the upper vector halves (vzeroupper) before the call.
            if j is not None and j < len(fn.insns) and fn.insns[j].mnemonic == "vzeroupper":
                j += 1
            return fn.insns[j] if j is not None and j < len(fn.insns) else None

        return is_stack_fail_call(at(by_addr.get(target))) or is_stack_fail_call(at(i + 1))

    targets = {t for t in (branch_target(insn) for insn in fn.insns) if t is not None}
    literal = set()  # AArch32 registers holding an address or offset from the literal pool
    for i, insn in enumerate(fn.insns):
        mn = insn.mnemonic.lower()
        ops = insn.operands
        base = base_mnemonic(mn)
        predicated = False
        if arch == "a32":
            if insn.addr in targets:
                literal.clear()  # another path joins here
            before = set(literal)
            track_literal(literal, base, ops)
            if it_left > 0:
                predicated = True
                it_left -= 1
            if re.fullmatch(r"it[te]{0,3}", base):
                it_left = len(base) - 1
                continue
        kind = None
        if arch == "x64":
            kind = classify_x64(mn, ops)
        elif mn == "<unknown>":
            kind = "unknown"
        elif arch == "a64":
            if A64_COND_BRANCH.match(mn) or base in ("cbz", "cbnz", "tbz", "tbnz"):
                kind = "branch"
            elif base == "br":
                kind = "indirect"
            elif A64_INDEXED.search(ops) and (base.startswith("ld") or base.startswith("prf")):
                kind = "indexed-load"
            elif A64_INDEXED.search(ops) and base.startswith("st"):
                kind = "indexed-store"
        else:
            writes_pc = re.search(r"\bpc\b", ops.split(",")[0]) or re.search(r"\{[^}]*\bpc\}", ops)
            is_load = base.startswith(("ldr", "ldm", "pop", "vldr", "vld", "pld", "ldrex"))
            is_store = base.startswith(("str", "stm", "push", "vstr", "vst", "strex"))
            if base in ("tbb", "tbh"):
                kind = "indirect"
            elif A32_COND_BRANCH.match(mn) or base in ("cbz", "cbnz"):
                kind = "branch"
            elif predicated and (base in ("b", "bx", "bl", "blx") or (writes_pc and (is_load or base == "mov"))):
                kind = "branch"
            elif (base == "bx" and not re.fullmatch(r"lr", ops.strip())) or (
                writes_pc and base in ("mov", "ldr", "add") and not RETURN.match(ops)
            ):
                kind = "indirect"
            elif predicated and (is_load or is_store):
                kind = "conditional-load"
            elif (m := A32_INDEXED.search(ops)) and (is_load or is_store):
                # A load through the global offset table (base and offset both from the literal
                # pool, as position-independent code reaches a global) has a fixed address.
                if not {canon(m.group(1)), canon(m.group(2))} <= before:
                    kind = "indexed-load" if is_load else "indexed-store"
        if kind == "branch" and neighbour_is_stack_fail(i, insn):
            kind = "stack-guard"
        if kind:
            findings.append(Finding(kind, insn))
    return findings


# ---- The list ----


@dataclass
class Rule:
    line: int
    verb: str  # check, exclude, allow
    builds: list
    pattern: re.Pattern
    reason: str
    kind: str = ""
    counts: dict = field(default_factory=dict)  # build or "*" -> (exact, count)
    used: int = 0

    def applies(self, build):
        return build_matches(self.builds, build) and (
            self.verb != "allow" or "*" in self.counts or build in self.counts)

    def limit(self, build):
        return self.counts.get(build) or self.counts["*"]


def build_matches(tokens, build):
    compiler, arch = build.split("-")
    return any(t in ("*", compiler, arch, build) for t in tokens)


def parse_list(text):
    """Rules from the list; raises ValueError naming the line of a malformed one."""
    rules = []
    for no, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        parts = [p.strip() for p in line.split(" | ")]
        verb = parts[0]
        try:
            if verb in ("check", "exclude") and len(parts) == 4:
                _, builds, pattern, reason = parts
                rule = Rule(no, verb, builds.split(","), re.compile(pattern), reason)
            elif verb == "allow" and len(parts) == 6:
                _, builds, pattern, kind, count, reason = parts
                if kind not in KINDS:
                    raise ValueError(f"unknown kind {kind!r} (one of {', '.join(KINDS)})")
                rule = Rule(no, verb, builds.split(","), re.compile(pattern), reason, kind)
                # N or <=N for every build of BUILDS, or BUILD:N / BUILD:<=N for each of several.
                for item in count.split():
                    m = re.fullmatch(r"(?:((?:gcc|clang)-(?:a32|a64|x64)):)?(<=)?(\d+)", item)
                    if not m or (m.group(1) is None and len(count.split()) > 1):
                        raise ValueError(f"count {count!r} is neither N, <=N nor BUILD:N ...")
                    rule.counts[m.group(1) or "*"] = (m.group(2) is None, int(m.group(3)))
            else:
                raise ValueError("expected 'check | BUILDS | FUNCTION | REASON', "
                                 "'exclude | BUILDS | FUNCTION | REASON' or "
                                 "'allow | BUILDS | FUNCTION | KIND | COUNT | REASON'")
        except re.error as e:
            raise ValueError(f"line {no}: bad pattern: {e}") from None
        except ValueError as e:
            raise ValueError(f"line {no}: {e}") from None
        if not rule.reason:
            raise ValueError(f"line {no}: no reason given")
        for t in rule.builds:
            if not re.fullmatch(r"\*|gcc|clang|a32|a64|x64|(gcc|clang)-(a32|a64|x64)", t):
                raise ValueError(f"line {no}: unknown build {t!r}")
        rules.append(rule)
    return rules


def skipped(fn):
    """PLT stubs and linker veneers are no functions of the library's code."""
    return fn.symbol.endswith("@plt") or fn.symbol in (".plt",) or fn.symbol.startswith("$")


def check(arch, functions, rules, build, out):
    """Prints the report; returns the number of problems."""
    rules = [r for r in rules if r.applies(build)]
    problems = 0
    checked = 0

    def say(s=""):
        print(s, file=out)

    for fn in functions:
        if skipped(fn):
            continue
        cls = [r for r in rules if r.verb in ("check", "exclude") and r.pattern.fullmatch(fn.name)]
        verbs = {r.verb for r in cls}
        for r in cls:
            r.used += 1
        if not verbs:
            say(f"FAIL  {fn.symbol}: not classified (add a check or exclude line for it)")
            problems += 1
            continue
        if len(verbs) > 1:
            lines = ", ".join(str(r.line) for r in cls)
            say(f"FAIL  {fn.symbol}: both checked and excluded (lines {lines})")
            problems += 1
            continue
        if "exclude" in verbs:
            continue
        checked += 1
        findings = classify(arch, fn)
        allows = [r for r in rules if r.verb == "allow" and r.pattern.fullmatch(fn.name)]
        for r in allows:
            r.used += 1
        say(f"check {fn.symbol}")
        for kind in KINDS + AUTO_KINDS + NEVER_KINDS:
            found = [f for f in findings if f.kind == kind]
            mine = [r for r in allows if r.kind == kind]
            if not found and not any(r.limit(build)[0] and r.limit(build)[1] > 0 for r in mine):
                continue
            if kind in AUTO_KINDS:
                ok, what = True, "the stack protector's check"
            elif kind in NEVER_KINDS:
                ok, what = False, "the disassembler could not decode them"
            elif not mine:
                ok, what = not found, "none allowed"
            else:
                limit = sum(r.limit(build)[1] for r in mine)
                exact = all(r.limit(build)[0] for r in mine)
                ok = len(found) == limit if exact else len(found) <= limit
                what = ("exactly " if exact else "up to ") + f"{limit}: " + "; ".join(
                    r.reason for r in mine)
            mark = "ok  " if ok else "FAIL"
            say(f"  {mark} {kind} {len(found)} ({what})")
            for f in found:
                say(f"         {f.insn.addr:x}  {f.insn.text()}")
            if not ok:
                problems += 1
                say(f"FAIL  {fn.symbol}: {len(found)} {kind} instruction(s), "
                    + ("none allowed" if not mine else what.split(":")[0] + " allowed")
                    + (f"; first: {f.insn.text()}" if (f := next(iter(found), None)) else ""))
    for r in rules:
        if r.verb in ("check", "allow") and r.used == 0:
            say(f"FAIL  line {r.line}: '{r.pattern.pattern}' matches no checked function of this build")
            problems += 1
    if checked == 0:
        say("FAIL  no function was checked")
        problems += 1
    say(f"{build}: {checked} functions checked, {problems} problem(s)")
    return problems


def disassemble(objdump, build, path):
    """objdump -d -C of path, or None after saying why it failed."""
    command = [objdump, "-d", "-C"]
    if build.endswith("x64"):
        command.append("-r")  # object files: the calls' targets are their relocations
    if "llvm" in os.path.basename(objdump) and build.endswith("a32"):
        # Without these, llvm-objdump leaves the NEON, AES and CRC32 instructions undecoded.
        command.append("--mattr=+v8,+neon,+aes,+sha2,+crc")
    r = subprocess.run(command + [path], capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stderr, file=sys.stderr)
        print(f"FAIL  {objdump} could not disassemble {path}")
        return None
    return r.stdout


def compile_args(command):
    """A compile command without its source, output and dependency-file arguments."""
    args, out, skip = shlex.split(command), [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("-o", "-c", "-MT", "-MF", "-MQ"):
            skip = True
        elif a not in ("-MD", "-MMD"):
            out.append(a)
    return out


def planted(build_dir, objdump, build, rules):
    """Compiles PLANTED_SOURCE with the build's own command for PLANTED_LIKE and checks it: the
    check must report the planted branch and the planted indexed load of PLANTED_FUNCTION.
    Returns 0 when it does."""
    hiding = [r for r in rules if r.verb == "allow" and r.applies(build)
              and r.pattern.fullmatch(PLANTED_FUNCTION)]
    if hiding:
        print(f"FAIL  line {hiding[0].line} allows instructions in {PLANTED_FUNCTION}, which the "
              f"planted fault copies: it would hide them")
        return 1
    try:
        with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
            entries = json.load(f)
    except (OSError, ValueError) as e:
        print(f"FAIL  no compile commands in {build_dir}: {e}")
        return 1
    found = [e for e in entries if e["file"].endswith(PLANTED_LIKE)]
    if len(found) != 1:
        print(f"FAIL  no single compile command of {PLANTED_LIKE} in {build_dir}")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        obj = os.path.join(tmp, "planted.o")
        r = subprocess.run(compile_args(found[0]["command"]) + ["-c", PLANTED_SOURCE, "-o", obj],
                           cwd=found[0]["directory"], capture_output=True, text=True)
        if r.returncode != 0:
            print(r.stdout + r.stderr)
            print(f"FAIL  the planted fault did not compile with the command of {PLANTED_LIKE}")
            return 1
        text = disassemble(objdump, build, obj)
    return planted_caught(text, build, rules, PLANTED_FUNCTION)


def planted_caught(text, build, rules, name):
    """Checks the disassembly of a planted fault: the check must report a branch and an indexed
    load in the function name, which no allow line may match. Returns 0 when it does."""
    hiding = [r for r in rules if r.verb == "allow" and r.applies(build) and r.pattern.fullmatch(name)]
    if hiding:
        print(f"FAIL  line {hiding[0].line} allows instructions in {name}, the planted fault: "
              f"it would hide them")
        return 1
    if text is None:
        return 1
    arch, functions = parse_disassembly(text)
    out = io.StringIO()
    check(arch, functions, rules, build, out)
    caught, kinds = [], set()
    for line in out.getvalue().splitlines():
        m = re.match(r"FAIL  (.+?): \d+ (branch|indexed-load) instruction", line)
        if m and function_name(m.group(1)) == name:
            caught.append(line)
            kinds.add(m.group(2))
    if kinds != {"branch", "indexed-load"}:
        print(out.getvalue())
        print(f"FAIL  the check did not report the planted branch and indexed load of {name}")
        return 1
    for line in caught:
        print("caught" + line[4:])
    return 0


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", required=True, choices=BUILDS)
    p.add_argument("--list", required=True)
    p.add_argument("--objdump")
    p.add_argument("--disassembly")
    p.add_argument("--planted", metavar="BUILD_DIR",
                   help="then check a planted fault compiled as BUILD_DIR compiles the codec")
    p.add_argument("--planted-object", metavar="OBJECT",
                   help=f"then check OBJECT, which plants a fault into {PLANTED_X64_FUNCTION}")
    p.add_argument("--only", metavar="NAME,...",
                   help="of the files given, check only those compiled from these sources")
    p.add_argument("library", nargs="*")
    args = p.parse_args(argv)
    if bool(args.disassembly) == bool(args.library) or (args.library and not args.objdump):
        p.error("give --objdump OBJDUMP LIBRARY..., or --disassembly TEXT")
    if (args.planted or args.planted_object) and not args.objdump:
        p.error("--planted and --planted-object need --objdump")
    # CMake passes a target's object files as one argument, separated by semicolons.
    files = [f for arg in args.library for f in arg.split(";") if f]
    if args.only:
        given, files = files, []
        for name in args.only.split(","):
            mine = [f for f in given if os.path.basename(f) in (name + ".o", name + ".obj",
                    os.path.splitext(name)[0] + ".o", os.path.splitext(name)[0] + ".obj")]
            if len(mine) != 1:
                print(f"FAIL  {len(mine)} object files of {name} among those given: expected one")
                return 2
            files += mine
    if args.disassembly:
        with open(args.disassembly, encoding="utf-8") as f:
            text = f.read()
    else:
        text = ""
        for path in files:
            one = disassemble(args.objdump, args.build, path)
            if one is None:
                return 2
            text += one
    arch, functions = parse_disassembly(text)
    if not functions or arch is None:
        print("FAIL  the disassembly shows no function or no known file format: nothing was checked")
        return 2
    if arch != args.build.split("-")[1]:
        print(f"FAIL  the file is {arch}, the build given is {args.build}")
        return 2
    with open(args.list, encoding="utf-8") as f:
        try:
            rules = parse_list(f.read())
        except ValueError as e:
            print(f"FAIL  {args.list}: {e}")
            return 2
    report = io.StringIO()
    status = 1 if check(arch, functions, rules, args.build, report) else 0
    print(report.getvalue(), end="")
    if args.planted:
        print("== the planted fault")
        with open(args.list, encoding="utf-8") as f:
            if planted(args.planted, args.objdump, args.build, parse_list(f.read())):
                return 1
        # The summary once more, last, for the scripts that show only the last line.
        print(report.getvalue().splitlines()[-1] + "; the planted fault caught")
    if args.planted_object:
        print(f"== the planted fault ({args.planted_object})")
        with open(args.list, encoding="utf-8") as f:
            rules = parse_list(f.read())
        text = disassemble(args.objdump, args.build, args.planted_object)
        if planted_caught(text, args.build, rules, PLANTED_X64_FUNCTION):
            return 1
        print(report.getvalue().splitlines()[-1] + "; the planted fault caught")
    return status


if __name__ == "__main__":
    sys.exit(main())
