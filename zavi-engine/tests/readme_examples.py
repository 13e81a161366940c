#!/usr/bin/env python3
"""Runs the examples of one README section against the built programs and compares what they print.

  readme_examples.py --readme README.md --section "Using the session engine" --bin-dir build/bin --source-dir .

Examples are fenced blocks of the section:
  ```sh      lines starting "$ " are commands (a line ending in a backslash goes on on the next line); the
             lines under a command are what it prints, standard output and standard error together. All
             shell blocks of the section run in order in one bash, so a variable or function set in one
             command is there for the next.
  ```python  a program, run on its own; the ```text block right after it is what it prints.
In what a command or program prints, a line "..." stands for any number of lines and a line ending in
"..." for any line that begins with the text before it.

They run in a fresh directory where build/bin is the given program folder and every top-level folder of
the checkout is linked, so the paths the README uses from the checkout hold.
"""

import argparse
import functools
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77  # the test's SKIP_RETURN_CODE


def section_text(readme, title):
    m = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", readme, re.M | re.S)
    if not m:
        raise ValueError(f"no section '## {title}'")
    return m.group(1)


def fenced_blocks(text):
    """[(info string, [lines])] of the fenced blocks, in order."""
    blocks, current, info = [], None, None
    for line in text.splitlines():
        if line.startswith("```"):
            if current is None:
                info, current = line[3:].strip(), []
            else:
                blocks.append((info, current))
                current = None
        elif current is not None:
            current.append(line)
    if current is not None:
        raise ValueError(f"a ```{info} block is not closed")
    return blocks


class Example:
    def __init__(self, kind, code, expected):
        self.kind, self.code, self.expected = kind, code, expected


def examples(section):
    out, blocks = [], fenced_blocks(section)
    for i, (info, lines) in enumerate(blocks):
        if info == "sh":
            current = None
            for line in lines:
                if current is not None and current.code.endswith("\\"):
                    current.code += "\n" + line
                elif line.startswith("$ "):
                    current = Example("sh", line[2:], [])
                    out.append(current)
                elif current is None:
                    raise ValueError(f"output line before any command in a shell block: {line!r}")
                else:
                    current.expected.append(line)
        elif info == "python":
            if i + 1 >= len(blocks) or blocks[i + 1][0] != "text":
                raise ValueError("a ```python example needs the ```text block of what it prints after it")
            out.append(Example("python", "\n".join(lines) + "\n", blocks[i + 1][1]))
    return out


def lines_match(expected, actual):
    @functools.lru_cache(maxsize=None)
    def at(i, j):
        if i == len(expected):
            return j == len(actual)
        e = expected[i]
        if e == "...":
            return any(at(i + 1, k) for k in range(j, len(actual) + 1))
        if j == len(actual):
            return False
        same = actual[j].startswith(e[:-3]) if e.endswith("...") else actual[j] == e
        return same and at(i + 1, j + 1)
    return at(0, 0)


def workdir(bin_dir, source_dir):
    tmp = tempfile.TemporaryDirectory(prefix="readme-examples-")
    root = pathlib.Path(tmp.name)
    (root / "build").mkdir()
    (root / "build" / "bin").symlink_to(pathlib.Path(bin_dir).resolve())
    for entry in pathlib.Path(source_dir).resolve().iterdir():
        if entry.is_dir() and entry.name not in ("build", ".git"):
            (root / entry.name).symlink_to(entry)
    return tmp


def run_examples(found, cwd, timeout=120):
    """[(example, what it printed)] in the README's order."""
    shell = [e for e in found if e.kind == "sh"]
    printed = {}
    with tempfile.TemporaryDirectory(prefix="readme-out-") as outdir:
        script = "".join(f"{{\n{e.code}\n}} > {outdir}/{n} 2>&1 < /dev/null\n" for n, e in enumerate(shell))
        try:
            subprocess.run(["bash", "-c", script], cwd=cwd, timeout=timeout, check=False)
        except subprocess.TimeoutExpired:
            pass  # the commands that did not finish show as not run
        for n, e in enumerate(shell):
            path = pathlib.Path(outdir, str(n))
            printed[id(e)] = path.read_text().splitlines() if path.exists() else ["(the command did not run)"]
    for e in found:
        if e.kind == "python":
            try:
                run = subprocess.run([sys.executable, "-c", e.code], cwd=cwd, timeout=timeout,
                                     capture_output=True, text=True)
                printed[id(e)] = (run.stdout + run.stderr).splitlines()
            except subprocess.TimeoutExpired:
                printed[id(e)] = [f"(did not finish within {timeout} s)"]
    return [(e, printed[id(e)]) for e in found]


class SelfTest(unittest.TestCase):
    SECTION = "## Intro\n\nnothing\n\n## Tools\n\n```sh\n$ X=1\n$ echo $X; \\\n  echo b\n1\nb\n```\n\n" \
              "```python\nprint('p')\n```\n\n```text\np\n```\n\n## Next\n\n```sh\n$ echo no\n```\n"

    def test_examples_are_read_from_the_section_only(self):
        found = examples(section_text(self.SECTION, "Tools"))
        self.assertEqual([(e.kind, e.code, e.expected) for e in found],
                         [("sh", "X=1", []), ("sh", "echo $X; \\\n  echo b", ["1", "b"]),
                          ("python", "print('p')\n", ["p"])])

    def test_malformed_sections_are_refused(self):
        for text in ["## Tools\n```sh\n$ echo\n", "## Tools\n```python\nprint(1)\n```\n",
                     "## Tools\n```sh\nstray\n```\n"]:
            with self.subTest(text), self.assertRaises(ValueError):
                examples(section_text(text, "Tools"))
        with self.assertRaises(ValueError):
            section_text(self.SECTION, "Missing")

    def test_matching(self):
        cases = [
            (["a", "b"], ["a", "b"], True),
            (["a", "b"], ["a"], False),
            (["a"], ["a", "b"], False),
            (["ab..."], ["abc"], True),
            (["ab..."], ["xabc"], False),
            (["a", "...", "d"], ["a", "b", "c", "d"], True),
            (["a", "...", "d"], ["a", "d"], True),
            (["a", "...", "d"], ["a", "b"], False),
            (["..."], [], True),
            ([], ["x"], False),
        ]
        for expected, actual, result in cases:
            with self.subTest(expected=expected, actual=actual):
                self.assertEqual(lines_match(expected, actual), result)

    def test_a_wrong_output_is_caught_and_state_carries_between_commands(self):
        found = [Example("sh", "V=7", []), Example("sh", "echo $V", ["7"]), Example("sh", "echo 8", ["9"]),
                 Example("python", "print(1)\n", ["1"])]
        with tempfile.TemporaryDirectory() as cwd:
            results = [lines_match(e.expected, printed) for e, printed in run_examples(found, cwd)]
        self.assertEqual(results, [True, True, False, True])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--readme")
    ap.add_argument("--section")
    ap.add_argument("--bin-dir")
    ap.add_argument("--source-dir")
    ap.add_argument("--self-test", action="store_true")
    args = ap.parse_args()
    if args.self_test:
        result = unittest.TextTestRunner(verbosity=2).run(
            unittest.defaultTestLoader.loadTestsFromTestCase(SelfTest))
        return 0 if result.wasSuccessful() else 1
    if not (args.readme and args.section and args.bin_dir and args.source_dir):
        ap.error("--readme, --section, --bin-dir and --source-dir are required")
    if not any(pathlib.Path(args.bin_dir).glob("*")):
        # A build of selected targets only (the sanitizer run) has no programs to run the examples with.
        print(f"skipped: no programs in {args.bin_dir}")
        return SKIPPED
    found = examples(section_text(pathlib.Path(args.readme).read_text(), args.section))
    if not found:
        print(f"error: the section '{args.section}' has no examples")
        return 1
    with workdir(args.bin_dir, args.source_dir) as cwd:
        results = run_examples(found, cwd)
    failed = 0
    for e, printed in results:
        if lines_match(e.expected, printed):
            continue
        failed += 1
        print(f"--- {e.kind} example:\n{e.code.rstrip()}\n--- expected:")
        print("\n".join(e.expected))
        print("--- printed:")
        print("\n".join(printed))
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    os.environ.setdefault("LC_ALL", "C")
    sys.exit(main())
