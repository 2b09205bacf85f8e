#!/usr/bin/env python3
"""Instruction counts of the hot loops in a disassembled library.

Usage: OBJDUMP -d --no-show-raw-insn LIB | loop_counts.py FUNCTION[:BYTES] ...

FUNCTION is a symbol as the disassembly names it; with OBJDUMP -C (demangled names) a C++
function is named without its parameters (talvex::crc_lanes_neon:16).

For each function, finds its loops (a branch back to an earlier address of the same function),
takes the largest innermost one without a call (else with one), and prints its instruction count, a breakdown by mnemonic class and, when
BYTES (the bytes one iteration processes) is given, the count per byte. Calls inside the loop
are listed, since a call hides its callee's instructions.
"""
import re
import sys
from collections import Counter

CLASSES = [
    ("load", r"^(ldr|ldrb|ldrh|ldrsb|ldrsh|ldrd|ldm|pop|vldr|mov[a-z]*\s.*\(|movz[bw]l\s.*\()"),
    ("store", r"^(str|strb|strh|strd|stm|push|vstr)"),
    ("mul", r"^(mul|mla|mls|umull|umlal|imul)"),
    ("branch", r"^(b(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?|bl|blx|bx|cbz|cbnz|j[a-z]+|"
               r"call|ret)(\.[nw])?(\s|$)"),
]


def classify(ins):
    for name, pat in CLASSES:
        if re.match(pat, ins):
            return name
    return "alu"


def functions(lines):
    fn, body = None, []
    for line in lines:
        m = re.match(r"^([0-9a-f]+) <([^>]+)>:$", line)
        if m:
            if fn:
                yield fn, body
            fn, body = m.group(2), []
            continue
        m = re.match(r"^\s*([0-9a-f]+):\s+(.*)$", line)
        if m and fn:
            ins = m.group(2).split("<")[0].split(";")[0].split("@")[0].strip()
            if ins:
                body.append((int(m.group(1), 16), ins, line))
    if fn:
        yield fn, body


def main(argv):
    wanted = {}
    for a in argv[1:]:
        name, _, nbytes = a.rpartition(":")
        if not name or not nbytes.isdigit():
            name, nbytes = a, ""
        wanted[name] = int(nbytes) if nbytes else None
    lines = sys.stdin.read().splitlines()
    for fn, body in functions(lines):
        if fn not in wanted:
            fn = fn.split("(")[0]  # a demangled name, without its parameters
        if fn not in wanted:
            continue
        addrs = [a for a, _, _ in body]
        loops = []
        for i, (addr, ins, line) in enumerate(body):
            m = re.search(r"\s([0-9a-f]+) <", line)
            if not m or not re.match(CLASSES[3][1], ins):
                continue
            target = int(m.group(1), 16)
            if addrs[0] <= target < addr and target in addrs:
                loops.append((addrs.index(target), i))
        # Innermost loops (no other loop inside), the largest of them without a call.
        inner = [l for l in loops if not any(o != l and l[0] <= o[0] and o[1] < l[1] for o in loops)]
        best = None
        for start, end in inner:
            has_call = any(re.match(r"^(bl|blx|call)\s", x) for _, x, _ in body[start:end + 1])
            key = (not has_call, end - start)
            if best is None or key > best[2]:
                best = (start, end, key)
        if best is None:
            print(f"{fn}: no loop")
            continue
        loop = body[best[0]:best[1] + 1]
        kinds = Counter(classify(ins) for _, ins, _ in loop)
        calls = [ins for _, ins, _ in loop if re.match(r"^(bl|blx|call)\s", ins)]
        n = len(loop)
        per = wanted[fn]
        text = f"{fn}: {n} instructions per iteration"
        if per:
            text += f" ({per} bytes: {n / per:.2f} per byte)"
        text += "; " + ", ".join(f"{k} {v}" for k, v in sorted(kinds.items()))
        if calls:
            text += "; calls: " + ", ".join(calls)
        print(text)


if __name__ == "__main__":
    main(sys.argv)
