#!/usr/bin/env python3
"""Runs the README's "Running a node" and "Running a wallet" walk-throughs, command by command as the README
shows them, against the built norlad and kirrow.

  readme_walkthrough.py --readme README.md --bin-dir build/bin --source-dir .

The commands are the code blocks of the two sections (indented blocks, and fenced ```sh blocks), run in
order in one bash in a fresh directory where build/bin is the given program folder, config/ a copy of the
checkout's and every other top-level folder of the checkout is linked. Only the README's fixed ports are
moved to free ones (in the commands and in the copied config/regtest.toml), so that the walk-through runs
beside other tests. Where the README asks the reader to act, the test does what it says:
  - a command ending in "start" runs in the background until its log shows the line the README names;
  - "<account_uuid>", "<unified address>" and "<opid>" are taken from the answers of the commands before;
  - a wallet call answered "still catching up" is asked again, `getwalletstatus` until its
    `fully_synced_height` is the node's tip, and `z_getoperationresult` until the send succeeded;
  - before the wallet's walk-through, the first node is stopped with Ctrl-C (SIGINT) and its folder removed.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BOUND = 600  # seconds for any one wait: a loaded shared machine, not a speed claim
PORTS = ("18230", "18232", "18233", "18240")  # indexer, node JSON-RPC, node peers, wallet JSON-RPC


def section_text(readme, title):
    m = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", readme, re.M | re.S)
    if not m:
        raise ValueError(f"no section '## {title}'")
    return m.group(1)


def code_blocks(text):
    """The code blocks of a section, each as its lines with the block's indentation removed."""
    blocks, lines, i = [], text.split("\n"), 0
    item_indent = 0  # the indentation of the text of the list item the reader is in (0 outside a list)
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            if line.strip() in ("```sh", "```bash"):
                blocks.append(lines[i + 1:j])
            i, previous_blank = j + 1, False
            continue
        indent = len(line) - len(line.lstrip(" "))
        if line.strip() and previous_blank and indent >= item_indent + 4:
            block = []
            while i < len(lines) and (not lines[i].strip() or lines[i].startswith(" " * (item_indent + 4))):
                block.append(lines[i][item_indent + 4:])
                i += 1
            while block and not block[-1].strip():
                block.pop()
            blocks.append(block)
            previous_blank = True
            continue
        m = re.match(r"^(\d+\. )", line)
        if m:
            item_indent = len(m.group(1))
        elif line.strip() and indent == 0:
            item_indent = 0
        previous_blank = not line.strip()
        i += 1
    return blocks


def commands(block):
    """The commands of one block: a line ending in a backslash goes on on the next, a here-document runs
    to its terminator, and a shell function to its closing brace."""
    out, i = [], 0
    while i < len(block):
        cmd = block[i]
        i += 1
        while cmd.endswith("\\") and i < len(block):
            cmd += "\n" + block[i]
            i += 1
        heredoc = re.search(r"<<'?(\w+)'?\s*$", cmd)
        if heredoc:
            while i < len(block) and block[i] != heredoc.group(1):
                cmd += "\n" + block[i]
                i += 1
            cmd += "\n" + block[i]
            i += 1
        if cmd.rstrip().endswith("{"):
            while i < len(block) and block[i] != "}":
                cmd += "\n" + block[i]
                i += 1
            cmd += "\n" + block[i]
            i += 1
        if cmd.strip():
            out.append(cmd)
    return out


class Shell:
    """One bash that keeps the variables and functions of the commands run in it."""

    def __init__(self, cwd):
        self.cwd = cwd
        self.bash = subprocess.Popen(["bash", "--norc", "--noprofile"], cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.count = 0

    def run(self, cmd):
        """(status, stdout, stderr) of one command."""
        self.count += 1
        out, err = self.cwd / f".out{self.count}", self.cwd / f".err{self.count}"
        self.bash.stdin.write(f"{{\n{cmd}\n}} >{out} 2>{err}\necho \"__done__ $?\"\n")
        self.bash.stdin.flush()
        while True:
            line = self.bash.stdout.readline()
            if not line:
                raise RuntimeError("the shell ended")
            if line.startswith("__done__ "):
                return int(line.split()[1]), out.read_text(), err.read_text()

    def background(self, cmd, log):
        """Starts a command of the README that runs until it is stopped; its process id."""
        status, out, _ = self.run(f"{cmd} >{log} 2>&1 &\necho $!")
        assert status == 0
        return int(out.strip())

    def stop(self, pid):
        """Ctrl-C (SIGINT) to a command started in the background, as the README says; its exit status. One
        that has not ended after the bound is killed."""
        status, out, _ = self.run(f"kill -INT {pid}\nfor _ in $(seq {BOUND * 5}); do kill -0 {pid} 2>/dev/null || break; "
                                  f"sleep 0.2; done\nkill -KILL {pid} 2>/dev/null\nwait {pid}\necho $?")
        return int(out.split()[-1])

    def close(self):
        self.bash.stdin.close()
        self.bash.wait()


def wait_for_line(log, text, pid):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        if log.exists() and text in log.read_text(errors="replace"):
            return
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.2)
    raise AssertionError(f"no '{text}' in {log.name}:\n{log.read_text(errors='replace')[-4000:]}")


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [str(s.getsockname()[1]) for s in sockets]
    for s in sockets:
        s.close()
    return ports


def member(text, name):
    m = re.search(rf'"{name}":\s*"([^"]*)"', text)
    return m.group(1) if m else None


class Walkthrough:
    def __init__(self, readme, bin_dir, source_dir, work):
        self.work, self.source_dir = work, source_dir
        self.ports = dict(zip(PORTS, free_ports(len(PORTS))))
        (work / "build").mkdir()
        (work / "build" / "bin").symlink_to(bin_dir)
        for entry in source_dir.iterdir():
            if entry.name not in ("build", "config") and not entry.name.startswith("."):
                (work / entry.name).symlink_to(entry)
        shutil.copytree(source_dir / "config", work / "config")
        regtest = work / "config" / "regtest.toml"
        regtest.write_text(self.moved(regtest.read_text()))
        self.node_section = [c for b in code_blocks(section_text(readme, "Running a node")) for c in commands(b)]
        self.wallet_section = [c for b in code_blocks(section_text(readme, "Running a wallet")) for c in commands(b)]
        self.shell = Shell(work)
        self.started = []
        self.values = {}
        self.ran = []
        self.mined_since_synced = False

    def moved(self, text):
        for fixed, free in self.ports.items():
            text = text.replace(f"127.0.0.1:{fixed}", f"127.0.0.1:{free}")
        return text

    def start(self, cmd, name, up):
        """A program that runs until it is stopped, in the background, up once its log shows `up`; each start
        logs to a file of its own."""
        logs = [self.work / f"{name}-{n}.log" for n in range(1, 100)]
        log = next(path for path in logs if not path.exists())
        pid = self.shell.background(cmd, log)
        self.started.append(pid)
        wait_for_line(log, up, pid)
        return pid, "", ""

    def run(self, cmd):
        """One command of the README, as the README asks it to be run."""
        for placeholder, name in (("<account_uuid>", "account_uuid"), ("<unified address>", "address"),
                                  ("<opid>", "opid")):
            if placeholder in cmd:
                assert name in self.values, f"no {name} for: {cmd}"
                cmd = cmd.replace(placeholder, self.values[name])
        cmd = self.moved(cmd)
        self.ran.append(cmd)
        if re.search(r"norlad .*start$", cmd, re.S):
            return self.start(cmd, "node", "spawned initial Norla tasks")
        if "rpc z_gettotalbalance" in cmd and self.mined_since_synced:
            self.wait_synced(cmd)
        if "rpc generate" in cmd:
            self.mined_since_synced = True
        if re.search(r"kirrow .*start$", cmd, re.S):
            return self.start(cmd, "wallet", "Spawned Kirrow tasks")
        deadline = time.monotonic() + BOUND
        while True:
            status, out, err = self.shell.run(cmd)
            again = "still catching up" in err
            if status == 0 and "rpc getwalletstatus" in cmd:
                answer = json.loads(out)
                again = answer.get("fully_synced_height") != answer["node_tip"]["height"]
                self.mined_since_synced = again
            if status == 0 and "rpc z_getoperationresult" in cmd:
                again = '"success"' not in out
                assert '"failed"' not in out, out
            if not again or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        assert status == 0, f"{cmd}\nexit status {status}\n{out}\n{err}"
        if "rpc z_listaccounts" in cmd:
            self.values["account_uuid"] = member(out, "account_uuid")
        if "rpc z_getaddressforaccount" in cmd:
            self.values["address"] = member(out, "address")
        if "rpc z_sendmany" in cmd:
            self.values["opid"] = out.strip().strip('"')
        return status, out, err

    def stop(self, pid):
        self.started.remove(pid)
        return self.shell.stop(pid)

    def wait_synced(self, wallet_call):
        """Step 6's rule for a balance after new blocks: `getwalletstatus` until the wallet has fully scanned
        to the node's tip."""
        self.run(wallet_call.split(" rpc ")[0] + " rpc getwalletstatus")

    def finish(self):
        for pid in list(reversed(self.started)):
            self.stop(pid)
        self.shell.close()


class ReadmeWalkthroughs(unittest.TestCase):
    args = None

    def test_node_then_wallet(self):
        readme = pathlib.Path(self.args.readme).read_text()
        with tempfile.TemporaryDirectory(prefix="readme-walkthrough-") as tmp:
            w = Walkthrough(readme, pathlib.Path(self.args.bin_dir).resolve(),
                            pathlib.Path(self.args.source_dir).resolve(), pathlib.Path(tmp))
            try:
                self.node_then_wallet(w)
            except BaseException:
                for log in sorted(w.work.glob("*.log")):
                    sys.stderr.write(f"--- {log.name} (end)\n{log.read_text(errors='replace')[-3000:]}\n")
                raise
            finally:
                w.finish()

    def node_then_wallet(self, w):
        # "Running a node": the node, then its JSON-RPC calls.
        self.assertTrue(w.node_section, "no commands in \"Running a node\"")
        node = None
        for cmd in w.node_section:
            status, out, _ = w.run(cmd)
            if "norlad" in cmd and cmd.endswith("start"):
                node = status
            if cmd.startswith("rpc getblockchaininfo"):
                self.assertEqual(json.loads(out)["result"]["blocks"], 10, out)
        self.assertIsNotNone(node, "the node section starts no node")
        self.assertEqual(w.stop(node), 0, "the node did not stop cleanly on Ctrl-C")
        # A fresh chain for the wallet's walk-through, as its step 3 says.
        shutil.rmtree(w.work / "regtest-data")

        # "Running a wallet", steps 1 to 7.
        self.assertTrue(w.wallet_section, "no commands in \"Running a wallet\"")
        balances = []
        for cmd in w.wallet_section:
            status, out, _ = w.run(cmd)
            if "rpc z_gettotalbalance" in cmd:
                balances.append(json.loads(out))
        self.assertTrue(any("z_sendmany" in c for c in w.ran), "the walk-through sends nothing")
        self.assertGreaterEqual(len(balances), 2, balances)
        self.assertNotEqual(balances[0]["transparent"], "0.00000000", balances)
        self.assertEqual(balances[0]["private"], "0.00000000", balances)
        self.assertNotEqual(balances[-1]["private"], "0.00000000", "the sent coin is not private funds: " +
                            json.dumps(balances))
        self.assertEqual(w.stop(w.started[-1]), 0, "the wallet did not stop cleanly on Ctrl-C")


class SelfTest(unittest.TestCase):
    def test_blocks_and_commands(self):
        text = ("Intro:\n\n    top one\n    top \\\n      two\n\n1. Item:\n\n       in item\n   more item text\n\n"
                "       f() {\n         echo x\n       }\n\n```sh\ncat > f <<EOF\n  a\nEOF\nnext\n```\n"
                "Not code:\n    after a line of text\n")
        blocks = code_blocks(text)
        self.assertEqual([c for b in blocks for c in commands(b)],
                         ["top one", "top \\\n  two", "in item", "f() {\n  echo x\n}", "cat > f <<EOF\n  a\nEOF",
                          "next"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme")
    parser.add_argument("--bin-dir")
    parser.add_argument("--source-dir")
    parser.add_argument("--self-test", action="store_true")
    args, rest = parser.parse_known_args()
    if args.self_test:
        suite = unittest.TestLoader().loadTestsFromTestCase(SelfTest)
    else:
        ReadmeWalkthroughs.args = args
        suite = unittest.TestLoader().loadTestsFromTestCase(ReadmeWalkthroughs)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
