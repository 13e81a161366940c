#!/usr/bin/env python3
"""Runs the README's "Running a node" and "Running a wallet" walk-throughs as a reader pastes them, block by
block, against the built norlad and kirrow.

  readme_walkthrough.py --readme README.md --bin-dir build/bin --source-dir .
  readme_walkthrough.py --node-services --readme README.md --bin-dir build/bin --source-dir .
  readme_walkthrough.py --self-test --readme README.md

Each code block of the two sections (indented blocks, and fenced ```sh blocks) is pasted whole, its raw text
as it stands in README.md (indentation included), into one bash that keeps its variables and functions, in
a fresh directory where build/bin is the given program folder, config/ a copy of the checkout's and every
other top-level folder of the checkout is linked. A block that would not end when pasted (a here-document
whose terminator is not alone at the start of its line) or that bash cannot parse fails the test, and so
does any command of a block that fails.

The one change to the text: the README's fixed ports (127.0.0.1:18230, :18232, :18233 and :18240) become
free ones, in the blocks and in the copied config/regtest.toml, so that the walk-through runs beside other
tests. Where the README asks the reader to act, the test does what it says:
  - a block that is one command ending in "start" runs in the background (the README's other terminal),
    its output in a log, until the log shows the line the README names;
  - a block with `getwalletstatus` is pasted again until that call's `fully_synced_height` is the node's tip
    and no call of the block was refused as "still catching up"; one with `z_getoperationresult` until the
    operation's status is "success";
  - before the wallet's walk-through, the first node is stopped with Ctrl-C (SIGINT) and its folder removed.

--node-services starts the node of "Running a node" with the README's setting for the light-wallet
service put before its command (as the README says; its port moved too), checks that the service answers on its address and drives the node's JSON-RPC with Python's
`requests` (that check is skipped when `requests` is not installed).
"""

import argparse
import fcntl
import json
import os
import pathlib
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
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
    """The code blocks of a section, each as its raw text: the lines between the fences of a ```sh block,
    or the lines of an indented block, indentation kept, as a reader copies them from the file."""
    blocks, lines, i = [], text.split("\n"), 0
    item_indent = 0  # the indentation of the text of the list item the reader is in (0 outside a list)
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        if line.lstrip(" ").startswith("```"):
            fence = line.strip()
            j = i + 1
            while j < len(lines) and not lines[j].lstrip(" ").startswith("```"):
                j += 1
            if fence in ("```sh", "```bash"):
                blocks.append("\n".join(lines[i + 1:j]))
            i, previous_blank = j + 1, False
            continue
        indent = len(line) - len(line.lstrip(" "))
        if line.strip() and previous_blank and indent >= item_indent + 4:
            block = []
            while i < len(lines) and (not lines[i].strip() or lines[i].startswith(" " * (item_indent + 4))):
                block.append(lines[i])
                i += 1
            while block and not block[-1].strip():
                block.pop()
            blocks.append("\n".join(block))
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


def paste_fault(block):
    """Why pasting `block` into bash would not run it as one finished input, or None: bash's own parse of
    the text, which reports a here-document left open until the end of the input."""
    check = subprocess.run(["bash", "--norc", "--noprofile", "-n"], input=block + "\n", text=True,
                           capture_output=True)
    if check.returncode != 0 or "here-document" in check.stderr:
        return check.stderr.strip() or f"bash -n exit status {check.returncode}"
    return None


def json_values(text):
    """Every JSON value written one after another in `text` (the answers of a block's calls)."""
    decoder, values, i = json.JSONDecoder(), [], 0
    while True:
        while i < len(text) and text[i].isspace():
            i += 1
        if i == len(text):
            return values
        try:
            value, i = decoder.raw_decode(text, i)
        except json.JSONDecodeError:
            i = text.find("\n", i)  # a line that is not JSON (an address, an operation id)
            if i < 0:
                return values
            continue
        values.append(value)


def with_member(values, name):
    return [v for v in values if isinstance(v, dict) and name in v]


class Shell:
    """One bash that keeps the variables and functions of the blocks pasted into it. Every failing command
    reports itself on standard error (an ERR trap, inherited by functions and command substitutions)."""

    FAILED = "__failed__"

    def __init__(self, cwd):
        self.cwd = cwd
        self.bash = subprocess.Popen(["bash", "--norc", "--noprofile"], cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.count = 0
        self.pidfds = {}  # process id -> a descriptor of that very process, for a program started in the background
        self.send(f"set -E\ntrap 'echo \"{self.FAILED} $? $BASH_COMMAND\" >&2' ERR\necho __done__ 0\n")
        self.answer()

    def send(self, text):
        self.bash.stdin.write(text)
        self.bash.stdin.flush()

    def answer(self):
        while True:
            line = self.bash.stdout.readline()
            if not line:
                raise RuntimeError("the shell ended")
            if line.startswith("__done__ "):
                return int(line.split()[1])

    def paste(self, block):
        """(failed, stdout, stderr) of one block pasted whole; failed when any of its commands failed."""
        fault = paste_fault(block)
        if fault:
            raise AssertionError(f"this block does not end when pasted ({fault}):\n{block}")
        self.count += 1
        out, err = self.cwd / f".out{self.count}", self.cwd / f".err{self.count}"
        self.send(f"{{\n{block}\n}} >{out} 2>{err}\necho \"__done__ $?\"\n")
        self.answer()
        stderr = err.read_text()
        return self.FAILED in stderr, out.read_text(), stderr

    def running(self):
        """The process ids of the background programs bash has not seen end."""
        return {int(p) for p in self.paste("jobs -rp")[1].split()}

    def background(self, block, log):
        """Starts a block that runs until it is stopped; its process id."""
        failed, out, err = self.paste(f"{block} >{log} 2>&1 &\necho $!")
        assert not failed, err
        pid = int(out.split()[-1])
        # Bash reaps a background program as soon as it ends, and its number is then free for any process
        # of the machine (a node of a test running beside this one): it is signalled only through a
        # descriptor of the process itself. Opened while bash still lists the program as running, so the
        # descriptor is the program's and not a later holder's of its number.
        fd = os.pidfd_open(pid)
        if pid in self.running():
            self.pidfds[pid] = fd
        else:
            os.close(fd)
        return pid

    def stop(self, pid):
        """Ctrl-C (SIGINT) to a program started in the background, as the README says; its exit status. One
        that has not ended after the bound is killed; one that has ended already is sent nothing."""
        fd = self.pidfds.pop(pid, None)
        if fd is not None:
            try:
                if self.send_signal(fd, signal.SIGINT):
                    ended = select.poll()
                    ended.register(fd, select.POLLIN)  # readable once the process has ended
                    if not ended.poll(BOUND * 1000):
                        self.send_signal(fd, signal.SIGKILL)
            finally:
                os.close(fd)
        self.send(f"wait {pid}\necho \"__done__ $?\"\n")
        return self.answer()

    @staticmethod
    def send_signal(fd, sig):
        """Sends `sig` to the process of `fd`; False when it has ended and been reaped."""
        try:
            signal.pidfd_send_signal(fd, sig)
            return True
        except ProcessLookupError:
            return False

    def close(self):
        for fd in self.pidfds.values():
            os.close(fd)
        self.pidfds.clear()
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


def dump_logs(work):
    for log in sorted(work.glob("*.log")):
        sys.stderr.write(f"--- {log.name} (end)\n{log.read_text(errors='replace')[-3000:]}\n")


PORT_CLAIMS = pathlib.Path("/tmp/brelm-test-ports")  # the C++ suites' claims too: one folder for the machine
_claims = []  # open for the life of this process


def claim_port(port):
    """Claims `port` for this process with an advisory lock on a file named after it, as the C++ suites'
    test support does; False when another test process holds it."""
    try:
        PORT_CLAIMS.mkdir(exist_ok=True)
        fd = os.open(PORT_CLAIMS / str(port), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    except OSError:
        return True  # no claim possible here: the bind test alone decides
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    _claims.append(fd)
    return True


def free_ports(count):
    """`count` distinct loopback ports that are free now, drawn below the kernel's ephemeral range (a port
    handed out for port 0 can be taken by any outgoing connection before the program binds it) and claimed
    for this process, so that no other test process picks them."""
    try:
        low = int(pathlib.Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    ports = []
    for _ in range(1000 * count):
        if len(ports) == count:
            break
        port = random.randint(10000, max(low - 1, 11024))
        if port in ports:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            if claim_port(port):  # claimed while still bound, so the two checks see one moment
                ports.append(port)
    if len(ports) < count:
        raise RuntimeError("no free loopback port")
    return [str(p) for p in ports]


def starts(block):
    """The program a block starts and leaves running ("norlad" or "kirrow"), or None."""
    m = re.search(r"build/bin/(norlad|kirrow)\b[^\n]*\bstart\s*$", block)
    return m.group(1) if m else None


class Walkthrough:
    UP = {"norlad": "spawned initial Norla tasks", "kirrow": "Spawned Kirrow tasks"}

    def __init__(self, readme, bin_dir, source_dir, work, extra_ports=()):
        self.work = work
        fixed = PORTS + tuple(extra_ports)
        self.ports = dict(zip(fixed, free_ports(len(fixed))))
        (work / "build").mkdir()
        (work / "build" / "bin").symlink_to(bin_dir)
        for entry in source_dir.iterdir():
            if entry.name not in ("build", "config") and not entry.name.startswith("."):
                (work / entry.name).symlink_to(entry)
        shutil.copytree(source_dir / "config", work / "config")
        regtest = work / "config" / "regtest.toml"
        regtest.write_text(self.moved(regtest.read_text()))
        self.node_section = code_blocks(section_text(readme, "Running a node"))
        self.wallet_section = code_blocks(section_text(readme, "Running a wallet"))
        self.shell = Shell(work)
        self.started = []

    def moved(self, text):
        for fixed, free in self.ports.items():
            text = text.replace(f"127.0.0.1:{fixed}", f"127.0.0.1:{free}")
        return text

    def rpc_port(self):
        return self.ports["18232"]

    def start(self, block, program):
        """A block that runs until it is stopped, in the background, up once its log shows the README's
        line; each start logs to a file of its own. Its process id."""
        assert all(line.endswith("\\") for line in block.split("\n")[:-1]), f"more than one command:\n{block}"
        logs = [self.work / f"{program}-{n}.log" for n in range(1, 100)]
        log = next(path for path in logs if not path.exists())
        pid = self.shell.background(block, log)
        self.started.append(pid)
        wait_for_line(log, self.UP[program], pid)
        return pid

    def paste(self, block):
        """One block of the README, pasted as the README asks; (stdout, JSON answers) of its last paste, or
        the process id of the program it started."""
        block = self.moved(block)
        program = starts(block)
        if program:
            return self.start(block, program), []
        deadline = time.monotonic() + BOUND
        while True:
            failed, out, err = self.shell.paste(block)
            values = json_values(out)
            again = "still catching up" in err
            if not failed and "rpc getwalletstatus" in block:
                status = with_member(values, "node_tip")
                assert status, f"no getwalletstatus answer in:\n{out}"
                again = again or status[0].get("fully_synced_height") != status[0]["node_tip"]["height"]
            if not failed and "rpc z_getoperationresult" in block:
                assert '"failed"' not in out, out
                again = '"success"' not in out
            if not again or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        assert not failed, f"{block}\n--- stdout\n{out}\n--- stderr\n{err}"
        return out, values

    def stop(self, pid):
        self.started.remove(pid)
        return self.shell.stop(pid)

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
                dump_logs(w.work)
                raise
            finally:
                w.finish()

    def node_then_wallet(self, w):
        # "Running a node": the node, then its JSON-RPC calls.
        self.assertTrue(w.node_section, "no commands in \"Running a node\"")
        node, answers = None, []
        for block in w.node_section:
            if starts(block) == "norlad":
                node = w.paste(block)[0]
            else:
                answers += w.paste(block)[1]
        self.assertIsNotNone(node, "the node section starts no node")
        info = [a["result"] for a in with_member(answers, "result")
                if isinstance(a["result"], dict) and "blocks" in a["result"]]
        self.assertEqual([i["blocks"] for i in info], [10], answers)
        self.assertEqual(w.stop(node), 0, "the node did not stop cleanly on Ctrl-C")
        # A fresh chain for the wallet's walk-through, as its step 3 says.
        shutil.rmtree(w.work / "regtest-data")

        # "Running a wallet", steps 1 to 7.
        self.assertTrue(w.wallet_section, "no commands in \"Running a wallet\"")
        balances, sent = [], False
        for block in w.wallet_section:
            if starts(block):
                w.paste(block)
                continue
            balances += with_member(w.paste(block)[1], "transparent")
            sent = sent or "rpc z_sendmany" in block
        self.assertTrue(sent, "the walk-through sends nothing")
        self.assertGreaterEqual(len(balances), 2, balances)
        self.assertNotEqual(balances[0]["transparent"], "0.00000000", balances)
        self.assertEqual(balances[0]["private"], "0.00000000", balances)
        self.assertNotEqual(balances[-1]["private"], "0.00000000", "the sent coin is not private funds: " +
                            json.dumps(balances))
        self.assertEqual(w.stop(w.started[-1]), 0, "the wallet did not stop cleanly on Ctrl-C")


class NodeServices(unittest.TestCase):
    """The node of "Running a node", started with the README's setting for the light-wallet service: that
    service answers HTTP/2 (gRPC's transport) on its address, and Python's `requests` drives the node's
    JSON-RPC with the cookie (skipped when `requests` is not installed)."""

    args = None

    @classmethod
    def setUpClass(cls):
        readme = pathlib.Path(cls.args.readme).read_text()
        setting = re.search(r"`(NORLA_RPC__GLIMMERD_LISTEN_ADDR=127\.0\.0\.1:(\d+))`",
                            section_text(readme, "Running a node"))
        assert setting, "\"Running a node\" names no NORLA_RPC__GLIMMERD_LISTEN_ADDR setting"
        cls.tmp = tempfile.TemporaryDirectory(prefix="readme-services-")
        w = cls.w = Walkthrough(readme, pathlib.Path(cls.args.bin_dir).resolve(),
                                pathlib.Path(cls.args.source_dir).resolve(), pathlib.Path(cls.tmp.name),
                                extra_ports=(setting.group(2),))
        try:
            node = next(b for b in w.node_section if starts(b) == "norlad")
            cls.node = w.paste(f"{setting.group(1)} {node.strip()}")[0]
            cls.light_wallet_port = int(w.ports[setting.group(2)])
        except BaseException:
            dump_logs(w.work)
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.w.finish()
        finally:
            cls.tmp.cleanup()

    def test_light_wallet_service_speaks_http2(self):
        with socket.create_connection(("127.0.0.1", self.light_wallet_port), timeout=BOUND) as s:
            s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + bytes([0, 0, 0, 4, 0, 0, 0, 0, 0]))
            header = b""
            while len(header) < 9:
                chunk = s.recv(9 - len(header))
                self.assertTrue(chunk, "the light-wallet service closed the connection")
                header += chunk
        self.assertEqual(header[3], 4, f"the first frame is not a SETTINGS frame: {header.hex()}")

    def test_requests_drives_the_json_rpc(self):
        try:
            import requests
        except ImportError:
            self.skipTest("Python's requests is not installed")
        url = f"http://127.0.0.1:{self.w.rpc_port()}/"
        user, secret = (self.w.work / "regtest-data" / ".cookie").read_text().strip().split(":", 1)

        def call(method, params=None, auth=(user, secret)):
            return requests.post(url, json={"jsonrpc": "2.0", "id": 1, "method": method, "params": params or []},
                                 auth=auth, timeout=BOUND)

        mined = call("generate", [3])
        self.assertEqual(mined.status_code, 200, mined.text)
        self.assertEqual(len(mined.json()["result"]), 3, mined.text)
        count = call("getblockcount").json()
        self.assertEqual((count["id"], count["result"]), (1, 3), count)
        self.assertEqual(call("getbestblockhash").json()["result"], mined.json()["result"][-1])
        unknown = call("no_such_method").json()
        self.assertIn("error", unknown, unknown)
        self.assertNotIn("result", unknown, unknown)
        self.assertEqual(call("getblockcount", auth=(user, "0" * len(secret))).status_code, 401)
        # Last (the tests run in name order): `stop` ends the node as Ctrl-C does.
        self.assertEqual(call("stop").status_code, 200)
        self.assertEqual(self.w.stop(self.node), 0, "the node did not end cleanly after stop")


class SelfTest(unittest.TestCase):
    args = None

    def test_blocks_keep_their_raw_text(self):
        text = ("Intro:\n\n    top one\n    top \\\n      two\n\n1. Item:\n\n       in item\n   more item text\n\n"
                "       f() {\n         echo x\n       }\n\n```sh\ncat > f <<EOF\n  a\nEOF\nnext\n```\n"
                "```toml\nnot = \"run\"\n```\nNot code:\n    after a line of text\n")
        self.assertEqual(code_blocks(text), ["    top one\n    top \\\n      two", "       in item",
                                             "       f() {\n         echo x\n       }", "cat > f <<EOF\n  a\nEOF\nnext"])

    def test_paste_faults(self):
        cases = [
            ("cat > f <<EOF\n  a\nEOF\necho done", None),
            ("cat > f <<'EOF'\n  a\nEOF", None),
            ("cat > f <<EOF\n  a\n  EOF\necho done", "here-document"),  # an indented terminator never ends it
            ("    cat > f <<EOF\n    a\n    EOF", "here-document"),      # so is an indented block's
            ("cat > f <<-EOF\n\ta\n\tEOF", None),                         # <<- takes tabs only
            ("f() {\n  echo x", "syntax error"),
            ("echo 'open", "unexpected EOF"),
        ]
        for block, fault in cases:
            with self.subTest(block=block):
                found = paste_fault(block)
                if fault is None:
                    self.assertIsNone(found)
                else:
                    self.assertIn(fault, found or "")

    def test_a_failing_command_fails_its_block(self):
        with tempfile.TemporaryDirectory() as tmp:
            shell = Shell(pathlib.Path(tmp))
            try:
                self.assertEqual(shell.paste("X=1\necho $X")[:2], (False, "1\n"))
                for block in ("false\necho after", "f() { false; echo in; }\nf", "Y=$(false)", "false | true"):
                    with self.subTest(block=block):
                        self.assertEqual(shell.paste(block)[0], block != "false | true")
                self.assertEqual(shell.paste("echo $X")[1], "1\n", "the shell keeps the variables of earlier blocks")
            finally:
                shell.close()

    def test_free_ports_lie_below_the_ephemeral_range_and_are_claimed(self):
        low = int(pathlib.Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()[0])
        ports = [int(p) for p in free_ports(4)]
        self.assertEqual(len(set(ports)), 4, ports)
        self.assertTrue(all(10000 <= p < low for p in ports), ports)
        # Another test process (the C++ suites' support takes the same lock) cannot claim them.
        probe = ("import fcntl, os, sys\nfd = os.open(sys.argv[1], os.O_RDWR)\n"
                 "try:\n    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\nexcept OSError:\n    sys.exit(3)\n")
        for port in ports:
            with self.subTest(port=port):
                self.assertEqual(subprocess.run([sys.executable, "-c", probe, str(PORT_CLAIMS / str(port))]).returncode, 3)

    def test_stop_sends_nothing_to_a_program_that_has_ended(self):
        # A program that ended by itself (a node stopped with its `stop` method), then its process id taken
        # by another process: stopping the program must leave that process alone. The ids are chosen in a
        # process id namespace of the check's own, where the next id can be set.
        prefixes = [["unshare", "--pid", "--fork", "--mount-proc"],
                    ["unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc"]]
        prefix = next((p for p in prefixes if shutil.which(p[0]) and
                       subprocess.run(p + ["sh", "-c", f"echo 100 > {NS_LAST_PID}"], capture_output=True).returncode == 0),
                      None)
        if prefix is None:
            self.skipTest("no process id namespace with a settable next id here")
        check = subprocess.run(prefix + [sys.executable, __file__, "--ended-program-check"], capture_output=True,
                               text=True, timeout=BOUND)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_readme_blocks_end_when_pasted(self):
        if self.args.readme is None:
            self.skipTest("no --readme")
        readme = pathlib.Path(self.args.readme).read_text()
        for title in ("Running a node", "Running a wallet"):
            blocks = code_blocks(section_text(readme, title))
            self.assertTrue(blocks, title)
            for block in blocks:
                with self.subTest(section=title, block=block[:60]):
                    self.assertIsNone(paste_fault(block))


NS_LAST_PID = "/proc/sys/kernel/ns_last_pid"  # the id given last in this process id namespace


def ended_program_check():
    """Run by the self-test inside a process id namespace of its own: None when stopping a background
    program that has ended leaves the process that now has its id alone, else what went wrong."""
    with tempfile.TemporaryDirectory() as tmp:
        shell = Shell(pathlib.Path(tmp))
        try:
            pid = shell.background("sleep 0.5", pathlib.Path(tmp) / "job.log")
            deadline = time.monotonic() + BOUND
            while pid in shell.running():  # until bash has reaped it
                if time.monotonic() > deadline:
                    return "the background program did not end"
                time.sleep(0.1)
            pathlib.Path(NS_LAST_PID).write_text(str(pid - 1))
            other = subprocess.Popen(["sleep", str(BOUND)])
            # Reaped as soon as it ends: a signal that ends it is seen, and a stop that waits for the id to
            # be free again is not held.
            reaper = threading.Thread(target=other.wait, daemon=True)
            reaper.start()
            try:
                if other.pid != pid:
                    return f"the other process got id {other.pid}, not the ended program's {pid}"
                status = shell.stop(pid)
                reaper.join(timeout=1)
                if not reaper.is_alive():
                    return f"stopping the ended program {pid} ended the process that now has its id: {other.returncode}"
                if status != 0:
                    return f"the ended program's exit status is {status}"
                return None
            finally:
                other.kill()
        finally:
            shell.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme")
    parser.add_argument("--bin-dir")
    parser.add_argument("--source-dir")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--node-services", action="store_true")
    parser.add_argument("--ended-program-check", action="store_true")
    args, rest = parser.parse_known_args()
    if args.ended_program_check:
        fault = ended_program_check()
        print(fault or "ok")
        return 1 if fault else 0
    case = SelfTest if args.self_test else NodeServices if args.node_services else ReadmeWalkthroughs
    case.args = args
    suite = unittest.TestLoader().loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
