"""Tests of the docs checker: small pages in a temporary tree, each showing one fault it must catch
or one form it must accept. Run by scripts/check-docs.sh before it checks the real pages."""

import contextlib
import io
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_docs  # noqa: E402


class Tree:
    """A throw-away top folder with one page, a fake dev build (an empty peer tool folder) and,
    optionally, fixtures; its scripts/test.sh has the steps "dev: test" and "docs"."""

    def __init__(self, page, fixtures=None):
        self.dir = tempfile.TemporaryDirectory()
        self.top = self.dir.name
        os.makedirs(os.path.join(self.top, "build", "dev", "peer", "tool"))
        with open(os.path.join(self.top, "data.txt"), "w") as f:
            f.write("one\ntwo\n")
        os.makedirs(os.path.join(self.top, "scripts"))
        with open(os.path.join(self.top, "scripts", "test.sh"), "w") as f:
            f.write('preset dev\nstep "docs" true\n')
        with open(os.path.join(self.top, "CMakeLists.txt"), "w") as f:
            f.write("add_test(NAME aes_test COMMAND aes_test)\n")
        for name, body in (fixtures or {}).items():
            path = os.path.join(self.top, check_docs.FIXTURE_DIR, name + ".sh")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(body)
        self.page = os.path.join(self.top, "page.md")
        with open(self.page, "w") as f:
            f.write(textwrap.dedent(page))

    def check(self, *extra, run=True):
        out, err = io.StringIO(), io.StringIO()
        cwd = os.getcwd()
        os.chdir(self.top)
        try:
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                rc = check_docs.main((["--run"] if run else []) + ["--repo", ".", *extra, "page.md"])
        finally:
            os.chdir(cwd)
        return rc, out.getvalue() + err.getvalue()

    def close(self):
        self.dir.cleanup()


class CheckerTest(unittest.TestCase):
    def run_page(self, page, fixtures=None, run=True):
        tree = Tree(page, fixtures)
        self.addCleanup(tree.close)
        rc, out = tree.check(run=run)
        return rc, out, tree

    def test_unmarked_shell_blocks_fail_with_what_to_add(self):
        # (name, page after a title and a blank line, line of the block)
        cases = [
            ("sh", "```sh\nls\n```\n", 3),
            ("console, a command not on this machine", "```console\nsdkmanager --install ndk\n```\n", 3),
            ("unlabelled command", "```\ncmake --build build/dev\n```\n", 3),
            ("unlabelled transcript", "```\n$ echo hi\nhi\n```\n", 3),
            ("text label, transcript", "```text\n$ echo hi\nhi\n```\n", 3),
            ("indented", "Text.\n\n    scripts/bench.sh -n 3\n", 5),
            ("inside a list item", "- item\n\n  ```bash\n  ls\n  ```\n", 5),
        ]
        for name, page, line in cases:
            with self.subTest(name):
                rc, out, _ = self.run_page("# Page\n\n" + page)
                self.assertEqual(rc, 1, out)
                self.assertIn(f"FAILED: page.md:{line}: ", out)
                self.assertIn("<!-- docs: run -->", out)
                self.assertIn("<!-- docs: run-by WHAT -->", out)
                self.assertIn("<!-- docs: paper REASON -->", out)

    def test_blocks_of_other_languages_and_prose_need_no_marker(self):
        rc, out, _ = self.run_page("""\
            ```json
            { "cmake": "--build" }
            ```

            ```python
            import os
            ```

            ```
            size: 52 bytes
            ```

                The indented paragraph of a list item.

            <!-- docs: run -->
            ```sh
            true
            ```
            """)
        self.assertEqual(rc, 0, out)
        self.assertIn("1 shell blocks: 1 run here, 0 run by other tests, 0 on paper; 1 run and passed", out)

    def test_marker_errors(self):
        # Markers alone (no --run), so that each page fails for its marker and nothing else.
        sound = ("<!-- docs: run; with x; needs build/arm64; replace /a => b; in place -->\n```sh\nls\n```\n"
                 "<!-- docs: run-by step:dev, step:docs, ctest:aes_test.soft, scripts/test.sh -->\n```sh\nls\n```\n"
                 "<!-- docs: paper needs the Android SDK -->\n```sh\nls\n```\n")
        rc, out, _ = self.run_page(sound.replace("with x; ", ""), run=False)
        self.assertEqual(rc, 0, out)
        cases = {
            "a fixture in place": sound,
            "paper without a reason": "<!-- docs: paper -->\n```sh\nls\n```\n",
            "run-by without what": "<!-- docs: run-by -->\n```sh\nls\n```\n",
            "run-by a step that does not exist": "<!-- docs: run-by step:bench -->\n```sh\nls\n```\n",
            "run-by a ctest entry that does not exist": "<!-- docs: run-by ctest:crc_test -->\n```sh\nls\n```\n",
            "run-by something else": "<!-- docs: run-by CI -->\n```sh\nls\n```\n",
            "unknown marker": "<!-- docs: skip -->\n```sh\nls\n```\n",
            "paper, but not shell": "<!-- docs: paper needs the SDK -->\n```sh\nfor a in b; do\n  echo \"$a\n```\n",
            "run-by, a transcript that is not shell": "<!-- docs: run-by scripts/test.sh -->\n```\n$ if true\n```\n",
            "misspelt marker": "<!-- doc: run -->\n```sh\nls\n```\n",
            "unknown clause": "<!-- docs: run; quickly -->\n```sh\nls\n```\n",
            "a blank line before the fence": "<!-- docs: run -->\n\n```sh\nls\n```\n",
            "marker before prose": "<!-- docs: run -->\nSome text.\n\n```sh\nls\n```\n",
            "marker at the end": "<!-- docs: run -->\n",
        }
        for name, page in cases.items():
            with self.subTest(name):
                rc, out, _ = self.run_page(page, run=False)
                self.assertEqual(rc, 1, out)

    def test_a_failing_block_names_its_page_and_line(self):
        rc, out, _ = self.run_page("""\
            # Page

            <!-- docs: run -->
            ```sh
            test -f data.txt
            # the next line fails
            grep -q three data.txt
            true
            ```
            """)
        self.assertEqual(rc, 1, out)
        self.assertIn("FAILED: page.md:4: block marked to run failed: page.md:7: exit status 1", out)

    def test_blocks_run_in_a_copy_of_the_tree(self):
        rc, out, tree = self.run_page("""\
            <!-- docs: run -->
            ```sh
            test -d build/dev/peer/tool
            rm data.txt
            echo new > made.txt
            ```
            """)
        self.assertEqual(rc, 0, out)
        self.assertTrue(os.path.exists(os.path.join(tree.top, "data.txt")))
        self.assertFalse(os.path.exists(os.path.join(tree.top, "made.txt")))

    def test_fixtures_and_placeholders(self):
        page = """\
            <!-- docs: run; with prod; replace /path/deployment.json => prod/deployment.json -->
            ```sh
            grep -q made /path/deployment.json
            ```
            """
        rc, out, _ = self.run_page(page, {"prod": "mkdir prod && echo made > prod/deployment.json\n"})
        self.assertEqual(rc, 0, out)
        rc, out, _ = self.run_page(page, {})
        self.assertEqual(rc, 1, out)
        self.assertIn("fixture tests/docs/fixtures/prod.sh does not exist", out)
        rc, out, _ = self.run_page(page.replace("/path/deployment.json\n", "prod/x.json\n"),
                                   {"prod": "mkdir prod\n"})
        self.assertEqual(rc, 1, out)
        self.assertIn('the block does not hold "/path/deployment.json"', out)

    def test_transcripts(self):
        # (name, transcript, passes)
        cases = [
            ("output as shown", "$ cat data.txt\none\ntwo\n", True),
            ("output differs", "$ cat data.txt\none\nthree\n", False),
            ("a line too many", "$ cat data.txt\none\ntwo\nthree\n", False),
            ("... inside a line", "$ echo 'sealed: 28 bytes'\nsealed: ... bytes\n", True),
            ("... for any lines", "$ seq 5\n1\n...\n5\n", True),
            ("no output shown: status only", "$ cat data.txt\n$ true\n", True),
            ("no output shown, and it fails", "$ cat missing.txt\n", False),
            ("an error shown, and it fails", "$ cat missing.txt\ncat: missing.txt: No such file or directory\n",
             True),
            ("an error shown, but it succeeds", "$ sh -c 'echo \"sh: refused\"'\nsh: refused\n", False),
            ("echo $? shows the status", "$ sh -c 'exit 4'\n$ echo $?\n4\n", True),
            ("echo $? shows another status", "$ sh -c 'exit 3'\n$ echo $?\n4\n", False),
            ("one shell for all commands", "$ export WORD=kept\n$ cd build\n$ echo $WORD; ls\nkept\ndev\n", True),
            ("continued lines", "$ echo one \\\n    two\none two\n", True),
            ("output before any command", "one\n$ cat data.txt\none\ntwo\n", False),
        ]
        for name, transcript, passes in cases:
            with self.subTest(name):
                rc, out, _ = self.run_page("<!-- docs: run -->\n```\n" + transcript + "```\n")
                self.assertEqual(rc, 0 if passes else 1, out)

    def test_blocks_run_elsewhere_are_listed_and_a_run_of_nothing_fails(self):
        rc, out, _ = self.run_page("""\
            <!-- docs: paper needs the Android SDK -->
            ```console
            ./gradlew assemble
            ```
            <!-- docs: run-by step:dev, ctest:aes_test.soft, scripts/test.sh -->
            ```sh
            ctest --preset dev -R '^aes_test$'
            ```
            """)
        self.assertEqual(rc, 1, out)
        self.assertIn("paper    page.md:2: needs the Android SDK", out)
        self.assertIn("run-by   page.md:6: step:dev, ctest:aes_test.soft, scripts/test.sh", out)
        self.assertIn("no block ran", out)

    def test_without_run_only_the_markers_are_checked(self):
        tree = Tree("<!-- docs: run -->\n```sh\nfalse\n```\n")
        self.addCleanup(tree.close)
        cwd = os.getcwd()
        os.chdir(tree.top)
        try:
            with contextlib.redirect_stdout(io.StringIO()) as out, contextlib.redirect_stderr(io.StringIO()):
                self.assertEqual(check_docs.main(["--repo", ".", "page.md"]), 0)
            self.assertIn("1 run here", out.getvalue())
            with open("page.md", "a") as f:
                f.write("\n```sh\nls\n```\n")
            with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()) as err:
                self.assertEqual(check_docs.main(["--repo", ".", "page.md"]), 1)
            self.assertIn("page.md:6: a shell block (sh) with no marker", err.getvalue())
        finally:
            os.chdir(cwd)

    def test_ctest_that_selects_no_test_fails(self):
        rc, out, _ = self.run_page("""\
            <!-- docs: run -->
            ```sh
            ctest --test-dir build/dev -R '^no_such_test$'
            ```
            """)
        self.assertEqual(rc, 1, out)

    def test_identical_blocks_run_once(self):
        block = "<!-- docs: run -->\n```sh\necho once >> \"$HOME/count\"\n```\n\n"
        with tempfile.TemporaryDirectory() as home:
            old = os.environ.get("HOME")
            os.environ["HOME"] = home
            try:
                rc, out, _ = self.run_page(block + block)
            finally:
                os.environ["HOME"] = old
            with open(os.path.join(home, "count")) as f:
                self.assertEqual(f.read(), "once\n")
        self.assertEqual(rc, 0, out)
        self.assertIn("the same block as page.md:2, which passed", out)


    def test_a_failed_block_does_not_stop_the_others(self):
        # The first block needs a build that is not there; the checker reports it and runs the
        # rest, each in scratch folders of its own (the first one's are gone), then sums up.
        rc, out, _ = self.run_page("""\
            <!-- docs: run; needs build/armhf -->
            ```sh
            true
            ```

            <!-- docs: run -->
            ```
            $ ls "$TMPDIR/../.."
            shims
            tree2
            work2
            ```

            <!-- docs: run; in place -->
            ```sh
            test -f data.txt
            ```
            """)
        self.assertEqual(rc, 1, out)
        self.assertNotIn("Traceback", out)
        self.assertIn("FAILED: page.md:2: block marked to run failed: needs build/armhf, which does "
                      "not exist", out)
        self.assertIn("ok       page.md:7 (transcript", out)
        self.assertIn("ok       page.md:15 (sh", out)
        self.assertIn("1 problem(s) in the docs' shell blocks; 3 shell blocks: 3 run here, 0 run by "
                      "other tests, 0 on paper; 2 run and passed, 1 failed", out)

    def test_tables_of_figures_are_checked_against_their_block(self):
        page = """\
            <!-- docs: run -->
            ```sh
            echo 'GB02: 561 instructions (16 bytes: 35.06 per byte); load 217'
            echo 'crc: 71 instructions (16 bytes: 4.44 per byte)'
            ```

            <!-- docs: figures instructions, per byte -->
            | loop | instructions | per byte | of which |
            |---|---|---|---|
            | AES (`GB02`) | 561 | 35.1 | 217 loads, about 17 a round |
            | CRC (`crc`) | 71 | 4.44 | two `VEXT` |
            """
        rc, out, _ = self.run_page(page)
        self.assertEqual(rc, 0, out)
        self.assertIn("ok       page.md:8 (table of figures, 2 rows)", out)
        self.assertIn("1 table(s) of figures checked", out)
        # (name, old text, new text, what the failure says)
        cases = [
            ("a count", "| 561 | 35.1 |", "| 546 | 35.1 |",
             "page.md:10: the table says 546 (instructions) for `GB02`"),
            ("a figure at another precision", "| 4.44 |", "| 4.5 |", "page.md:11: the table says 4.5 (per byte)"),
            ("a row the output has not", "(`crc`)", "(`crc32`)",
             "page.md:11: no line of the output starts with `crc32`"),
        ]
        for name, old, new, says in cases:
            with self.subTest(name):
                rc, out, _ = self.run_page(page.replace(old, new))
                self.assertEqual(rc, 1, out)
                self.assertIn(says, out)

    def test_table_of_figures_marker_errors(self):
        table = ("<!-- docs: figures n -->\n| what | n |\n|---|---|\n| `a` | 1 |\n")
        run_block = "<!-- docs: run -->\n```sh\necho 'a: 1'\n```\n\n"
        rc, out, _ = self.run_page(run_block + table, run=False)
        self.assertEqual(rc, 0, out)
        cases = {
            "under a paper block": run_block.replace("run -->", "paper needs a board -->") + table,
            "under no block": table,
            "a column the table has not": run_block + table.replace("figures n", "figures m"),
            "no column": run_block + table.replace("figures n", "figures"),
            "a row of figures without a name": run_block + table.replace("`a`", "a"),
            "before a code block": run_block + "<!-- docs: figures n -->\n```sh\nls\n```\n",
        }
        for name, page in cases.items():
            with self.subTest(name):
                rc, out, _ = self.run_page(page, run=False)
                self.assertEqual(rc, 1, out)
                self.assertIn("FAILED: page.md:", out)


if __name__ == "__main__":
    unittest.main()
