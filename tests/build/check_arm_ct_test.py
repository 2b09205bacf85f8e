#!/usr/bin/env python3
"""Tests of check_arm_ct.py on small disassembly fixtures in the formats of GNU objdump and
llvm-objdump, AArch64 and Thumb-2 (the ctest entry build.arm_ct_checker)."""

import io
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_arm_ct as ct  # noqa: E402

# GNU objdump, AArch64: a lookup with a branch on the looked-up byte and a load at it, the stack
# protector's check, and an excluded function.
A64 = """
lib.so:     file format elf64-littleaarch64

Disassembly of section .text:

0000000000001000 <lookup(unsigned char const*, unsigned int)>:
    1000:\t12001421 \tand\tw1, w1, #0x3f
    1004:\t38614800 \tldrb\tw0, [x0, w1, uxtw]
    1008:\t7100a81f \tcmp\tw0, #0x2a
    100c:\t54000040 \tb.eq\t1014 <lookup(unsigned char const*, unsigned int)+0x14>  // b.none
    1010:\td65f03c0 \tret
    1014:\t52800000 \tmov\tw0, #0x0                   \t// #0
    1018:\td65f03c0 \tret

0000000000001020 <void (anonymous namespace)::rows<unsigned int, 0u>(unsigned int*) [clone .constprop.0]>:
    1020:\tf9400fe1 \tldr\tx1, [sp, #24]
    1024:\tf9400002 \tldr\tx2, [x0]
    1028:\teb020021 \tsubs\tx1, x1, x2
    102c:\t54000041 \tb.ne\t1034 <void (anonymous namespace)::rows<unsigned int, 0u>(unsigned int*) [clone .constprop.0]+0x14>  // b.any
    1030:\td65f03c0 \tret
    1034:\t94000000 \tbl\t0 <__stack_chk_fail@plt>
    1038:\t9a9f17e0 \tcsel\tx0, xzr, xzr, ne

0000000000001040 <table_rounds>:
    1040:\tb8617800 \tldr\tw0, [x0, x1, lsl #2]
    1044:\td65f03c0 \tret
"""

# GNU objdump, Thumb-2: the global offset table reached with two literal-pool registers (a fixed
# address), the same load with an offset computed from data, an IT block with a predicated
# move (a select) and one with a predicated load, a table branch, and a return by ldr pc.
A32 = """
lib.so:     file format elf32-littlearm

00008178 <GA61>:
    8178:\tf8df c06c \tldr.w\tip, [pc, #108]\t@ 81e8 <GA61+0x70>
    817c:\t4919      \tldr\tr1, [pc, #100]\t@ (81ec <GA61+0x74>)
    817e:\t44fc      \tadd\tip, pc
    8180:\tf85c 1001 \tldr.w\tr1, [ip, r1]
    8184:\t6805      \tldr\tr5, [r0, #0]
    8186:\tf85c 2005 \tldr.w\tr2, [ip, r5]
    818a:\t2a00      \tcmp\tr2, #0
    818c:\tbf18      \tit\tne
    818e:\t2301      \tmovne\tr3, #1
    8190:\tbf1c      \titt\tne
    8192:\t7803      \tldrbne\tr3, [r0, #0]
    8194:\t3301      \taddne\tr3, #1
    8196:\te8df f003 \ttbb\t[pc, r3]
    819a:\tf85d fb04 \tldr.w\tpc, [sp], #4
"""

# llvm-objdump, Thumb-2: lld's padding after a function, and an instruction left undecoded.
A32_LLVM = """
lib.so:\tfile format elf32-littlearm

00008418 <invert(unsigned char)>:
    8418: f960 2a0d    \t<unknown>
    841c: 4770         \tbx\tlr
    841e: d4d4         \tbmi\t0x83ca <other+0x96> @ imm = #-0x58
"""

# GNU objdump -d -C -r, x86-64 object file: every form that counts or must not, one a line; the
# stack protector's check (its call named only by the relocation, after vzeroupper), a long
# encoding continued on a second line, and the multi-byte nop padding.
X64 = """
wide.o:     file format elf64-x86-64

Disassembly of section .text:

0000000000000000 <talvex::(anonymous namespace)::forms(unsigned char const*, unsigned int)>:
   0:\t75 10                \tjne    12 <talvex::(anonymous namespace)::forms(unsigned char const*, unsigned int)+0x12>
   2:\te2 fe                \tloop   2 <talvex::(anonymous namespace)::forms(unsigned char const*, unsigned int)+0x2>
   4:\te3 00                \tjrcxz  6 <talvex::(anonymous namespace)::forms(unsigned char const*, unsigned int)+0x6>
   6:\t48 0f 45 c2          \tcmovne %rdx,%rax
   a:\t0f 95 c0             \tsetne  %al
   d:\t48 0f 44 07          \tcmove  (%rdi),%rax
  11:\t0f b6 04 07          \tmovzbl (%rdi,%rax,1),%eax
  15:\t8b 04 c5 00 00 00 00 \tmov    0x0(,%rax,8),%eax
\t\t\t18: R_X86_64_32S\t.rodata
  1c:\tc5 f9 7f 04 13       \tvmovdqa %xmm0,(%rbx,%rdx,1)
  21:\t39 04 8e             \tcmp    %eax,(%rsi,%rcx,4)
  24:\t48 8d 04 07          \tlea    (%rdi,%rax,1),%rax
  28:\t3e ff e0             \tnotrack jmp *%rax
  2b:\tff 15 00 00 00 00    \tcall   *0x0(%rip)        # 31 <talvex::(anonymous namespace)::forms(unsigned char const*, unsigned int)+0x31>
\t\t\t2d: R_X86_64_GOTPCRELX\tmemcpy-0x4
  31:\tff 27                \tjmp    *(%rdi)
  33:\tc4 e2 7d 5a 84 07 00 \tvbroadcasti128 0xa00(%rdi,%rax,1),%ymm0
  3a:\t0a 00 00 
  3d:\t66 66 2e 0f 1f 84 00 \tdata16 cs nopw 0x0(%rax,%rax,1)
  44:\t00 00 00 00 
  48:\tff                   \t(bad)
  49:\t75 04                \tjne    4f <talvex::(anonymous namespace)::forms(unsigned char const*, unsigned int)+0x4f>
  4b:\tc3                   \tret
  4c:\tc5 f8 77             \tvzeroupper
  4f:\tc5 f8 77             \tvzeroupper
  52:\te8 00 00 00 00       \tcall   57 <talvex::wide_entry(unsigned char const*)>
\t\t\t53: R_X86_64_PLT32\t__stack_chk_fail-0x4

0000000000000057 <talvex::wide_entry(unsigned char const*)>:
  57:\t0f 1f 44 00 00       \tnopl   0x0(%rax,%rax,1)
  5c:\te9 00 00 00 00       \tjmp    61 <talvex::wide_entry(unsigned char const*)+0xa>
"""

# llvm-objdump, x86-64: a tab between mnemonic and operands.
X64_LLVM = """
wide.o:\tfile format elf64-x86-64

0000000000000000 <lanes>:
       0: 75 02                        \tjne\t0x4 <lanes+0x4>
       2: 8b 04 b3                     \tmovl\t(%rbx,%rsi,4), %eax
"""

LIST = """
check | * | lookup|\\(anonymous namespace\\)::rows<.*>|GA61|invert | checked
exclude | * | table_rounds | the table rounds
"""


def run(text, rules_text, build):
    arch, functions = ct.parse_disassembly(text)
    out = io.StringIO()
    problems = ct.check(arch, functions, ct.parse_list(rules_text), build, out)
    return problems, out.getvalue()


def findings(text, name):
    arch, functions = ct.parse_disassembly(text)
    (fn,) = [f for f in functions if f.name == name]
    return [(f.kind, f.insn.mnemonic) for f in ct.classify(arch, fn)]


class Classify(unittest.TestCase):
    def test_aarch64(self):
        self.assertEqual(findings(A64, "lookup"), [("indexed-load", "ldrb"), ("branch", "b.eq")])
        # The stack protector's branch is recognised by the call it leads to; csel is a select.
        self.assertEqual(findings(A64, "(anonymous namespace)::rows<unsigned int, 0u>"),
                         [("stack-guard", "b.ne")])

    def test_thumb2(self):
        self.assertEqual(findings(A32, "GA61"), [
            ("indexed-load", "ldr.w"),  # [ip, r5]: r5 came from memory, not the literal pool
            ("conditional-load", "ldrbne"),
            ("indirect", "tbb"),
        ])

    def test_llvm_padding_and_undecoded(self):
        self.assertEqual(findings(A32_LLVM, "invert"), [("unknown", "<unknown>")])

    def test_function_names(self):
        cases = [
            ("GB02", "GB02"),
            ("talvex::b64_value(unsigned char const*, unsigned int)", "talvex::b64_value"),
            ("void (anonymous namespace)::pow65537_k<unsigned int, 0u>(unsigned int*, bool) "
             "[clone .constprop.0]", "(anonymous namespace)::pow65537_k<unsigned int, 0u>"),
            ("(anonymous namespace)::divide(unsigned int*, unsigned int)",
             "(anonymous namespace)::divide"),
            ("talvex::(anonymous namespace)::invert(talvex::(anonymous namespace)::InvTables "
             "const&, __simd128_uint8_t)", "talvex::(anonymous namespace)::invert"),
            ("GF05.part.0", "GF05"),
        ]
        for symbol, name in cases:
            self.assertEqual(ct.function_name(symbol), name, symbol)


class ClassifyX86(unittest.TestCase):
    def test_forms(self):
        self.assertEqual(findings(X64, "talvex::(anonymous namespace)::forms"), [
            ("branch", "jne"),
            ("branch", "loop"),
            ("branch", "jrcxz"),
            # cmovne and setne between registers are selects; a cmov from memory counts.
            ("conditional-load", "cmove"),
            ("indexed-load", "movzbl"),
            ("indexed-load", "mov"),  # (,%index,scale): no base
            ("indexed-store", "vmovdqa"),
            ("indexed-load", "cmp"),  # its last operand is read, not written
            # lea computes an address without touching it; prefixes are not mnemonics.
            ("indirect", "jmp"),
            # call *0x0(%rip): the global offset table's fixed entry, not counted
            ("indirect", "jmp"),  # jmp *(%rdi)
            ("indexed-load", "vbroadcasti128"),  # its encoding's second line is no instruction
            # the nop padding's memory form touches nothing
            ("unknown", "<unknown>"),
            ("stack-guard", "jne"),  # its target clears the vector state, then calls the check
        ])
        self.assertEqual(findings(X64, "talvex::wide_entry"), [])

    def test_llvm(self):
        self.assertEqual(findings(X64_LLVM, "lanes"), [("branch", "jne"), ("indexed-load", "movl")])

    def test_planted_fault_caught_and_not_hidden(self):
        rules_text = "check | x64 | .* | every function\n"
        planted = X64.replace("talvex::(anonymous namespace)::forms", "talvex::wide_planted")
        out = io.StringIO()
        sys.stdout, saved = out, sys.stdout
        try:
            caught = ct.planted_caught(planted, "gcc-x64", ct.parse_list(rules_text),
                                       ct.PLANTED_X64_FUNCTION)
            hidden = ct.planted_caught(planted, "gcc-x64", ct.parse_list(
                rules_text + "allow | x64 | talvex::wide_.* | branch | <=9 | the length\n"),
                ct.PLANTED_X64_FUNCTION)
            missed = ct.planted_caught(X64_LLVM, "gcc-x64", ct.parse_list(rules_text),
                                       ct.PLANTED_X64_FUNCTION)
        finally:
            sys.stdout = saved
        self.assertEqual((caught, hidden, missed), (0, 1, 1), out.getvalue())
        self.assertIn("allows instructions in talvex::wide_planted", out.getvalue())
        self.assertIn("did not report the planted branch and indexed load", out.getvalue())

    def test_counts_per_x64_build(self):
        rules = ("check | x64 | .* | every function\n"
                 "allow | x64 | lanes | branch | gcc-x64:<=1 | the length\n"
                 "allow | * | lanes | indexed-load | gcc-x64:1 clang-x64:<=0 | the counter\n")
        self.assertEqual(run(X64_LLVM, rules, "gcc-x64")[0], 0)
        problems, out = run(X64_LLVM, rules, "clang-x64")
        self.assertEqual(problems, 2, out)


class Check(unittest.TestCase):
    def test_planted_branch_and_lookup_fail_by_name(self):
        problems, out = run(A64, LIST, "gcc-a64")
        self.assertEqual(problems, 2, out)
        self.assertIn("FAIL  lookup(unsigned char const*, unsigned int): 1 branch", out)
        self.assertIn("first: b.eq", out)
        self.assertIn("FAIL  lookup(unsigned char const*, unsigned int): 1 indexed-load", out)
        self.assertIn("ldrb w0, [x0, w1, uxtw]", out)
        self.assertNotIn("table_rounds", out)  # excluded: not listed at all

    def test_counts(self):
        cases = [  # (allow lines, build, problems)
            ("branch | <=1", "gcc-a64", 0),
            ("branch | 1", "gcc-a64", 0),
            ("branch | 2", "gcc-a64", 1),  # exactly 2 asked, 1 found
            ("branch | <=0", "gcc-a64", 1),
            ("branch | gcc-a64:<=1 clang-a64:<=0", "gcc-a64", 0),
            ("branch | gcc-a32:<=1", "gcc-a64", 1),  # the line is not this build's
        ]
        for allow, build, want in cases:
            kind, count = allow.split(" | ")
            rules = LIST + (f"allow | * | lookup | indexed-load | <=1 | the index is public\n"
                            f"allow | * | lookup | {kind} | {count} | the length\n")
            problems, out = run(A64, rules, build)
            self.assertEqual(problems, want, f"{allow} on {build}:\n{out}")

    def test_list_must_fit_the_build(self):
        cases = [  # (list, problem reported)
            ("check | * | lookup|GA61 | checked\n", "not classified"),
            (LIST + "check | * | GB02 | the block cipher\n", "'GB02' matches no checked function"),
            (LIST + "exclude | * | lookup | not this one\n", "both checked and excluded"),
            (LIST + "allow | * | table_rounds | indexed-load | <=1 | excluded\n",
             "'table_rounds' matches no checked function"),
        ]
        for rules, want in cases:
            problems, out = run(A64, rules, "gcc-a64")
            self.assertGreater(problems, 0, rules)
            self.assertIn(want, out, rules)

    def test_malformed_lines_named(self):
        cases = [
            "allow | * | lookup | jump | <=1 | x",
            "allow | * | lookup | branch | some | x",
            "check | * | lookup(",
            "check | arm | lookup | x",
            "check | * | lookup | ",
        ]
        for line in cases:
            with self.assertRaisesRegex(ValueError, r"^line 2: ", msg=line):
                ct.parse_list("# comment\n" + line + "\n")


class Planted(unittest.TestCase):
    def test_an_allowance_would_hide_the_planted_fault(self):
        rules = ct.parse_list(LIST + "allow | * | B6414 | branch | <=1 | the length\n")
        out = io.StringIO()
        sys.stdout, saved = out, sys.stdout
        try:
            status = ct.planted("/nonexistent", "objdump", "gcc-a64", rules)
        finally:
            sys.stdout = saved
        self.assertEqual(status, 1)
        self.assertIn("line 4 allows instructions in B6414", out.getvalue())


class Command(unittest.TestCase):
    def main(self, text, build, rules=LIST):
        with tempfile.TemporaryDirectory() as d:
            dis, lst = os.path.join(d, "dis.txt"), os.path.join(d, "list.txt")
            with open(dis, "w") as f:
                f.write(text)
            with open(lst, "w") as f:
                f.write(rules)
            r = subprocess.run([sys.executable, ct.__file__, "--build", build, "--list", lst,
                                "--disassembly", dis], capture_output=True, text=True)
            return r.returncode, r.stdout + r.stderr

    def test_exit_status(self):
        cases = [
            (A64, "gcc-a64", 1),
            (A64, "gcc-a32", 2),  # the file is AArch64
            ("objdump: lib.so: file format not recognized\n", "gcc-a64", 2),  # nothing checked
        ]
        for text, build, want in cases:
            rc, out = self.main(text, build)
            self.assertEqual(rc, want, out)
        allowed = LIST + ("allow | * | lookup | indexed-load | <=1 | the index is public\n"
                          "allow | * | lookup | branch | <=1 | the length\n")
        rc, out = self.main(A64, "gcc-a64", allowed)
        self.assertEqual(rc, 0, out)
        self.assertIn("gcc-a64: 2 functions checked, 0 problem(s)", out)


if __name__ == "__main__":
    unittest.main()
