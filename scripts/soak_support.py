# Shared by the soak scripts: runs real regtest norlad processes on loopback in a temporary directory,
# talks JSON-RPC to them with their cookie, and samples their thread, mapping and memory use from /proc.
import base64
import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def norlad_binary():
    path = os.environ.get("NORLAD") or os.path.join(os.environ.get("BRELM_BUILD_DIR", os.path.join(ROOT, "build")),
                                                    "bin", "norlad")
    if not os.access(path, os.X_OK):
        sys.exit(f"soak: no norlad binary at {path} (build it, or set NORLAD)")
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


class Node:
    """One regtest node: its own state, peer cache and cookie under `home`, fixed loopback ports."""

    def __init__(self, home, name, peers=(), network_extra="", mining=""):
        self.home = os.path.join(home, name)
        self.name = name
        os.makedirs(self.home, exist_ok=True)
        self.p2p_port = free_port()
        self.rpc_port = free_port()
        self.peers = list(peers)
        self.network_extra = network_extra
        self.mining = mining
        self.process = None
        self.log_file = None
        self.starts = 0

    def write_config(self):
        peers = ", ".join(f'"127.0.0.1:{p}"' for p in self.peers)
        config = f"""[network]
listen_addr = "127.0.0.1:{self.p2p_port}"
initial_testnet_peers = [{peers}]
cache_dir = "{self.home}/peers"
{self.network_extra}
# The node runs the pinned regtest profile only: NU7 from height 1.
[network.network.params]
activation_heights = {{ NU7 = 1 }}

[state]
cache_dir = "{self.home}/state"

[rpc]
listen_addr = "127.0.0.1:{self.rpc_port}"
cookie_dir = "{self.home}"
enable_cookie_auth = true
{self.mining}
"""
        path = os.path.join(self.home, "norlad.toml")
        with open(path, "w") as f:
            f.write(config)
        return path

    def start(self, timeout=300):
        config = self.write_config()
        self.log_file = open(os.path.join(self.home, "norlad.log"), "ab")
        self.process = subprocess.Popen([norlad_binary(), "-c", config, "start"], stdout=self.log_file,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.starts += 1
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.name} exited with status {self.process.returncode} during start-up; "
                                   f"see {self.home}/norlad.log")
            try:
                self.rpc("getblockcount")
                return
            except (OSError, RuntimeError, http.client.HTTPException):
                time.sleep(0.5)
        raise RuntimeError(f"{self.name} did not answer JSON-RPC within {timeout} s")

    def stop(self, timeout=60):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise RuntimeError(f"{self.name} did not stop within {timeout} s of SIGINT")
        self.process = None
        self.log_file.close()

    def alive(self):
        return self.process is not None and self.process.poll() is None

    @property
    def pid(self):
        return self.process.pid

    def rpc(self, method, params=(), timeout=60):
        with open(os.path.join(self.home, ".cookie")) as f:
            cookie = f.read().strip()
        auth = base64.b64encode(cookie.encode()).decode()
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": list(params)})
        conn = http.client.HTTPConnection("127.0.0.1", self.rpc_port, timeout=timeout)
        try:
            conn.request("POST", "/", body, {"Content-Type": "application/json", "Authorization": "Basic " + auth})
            answer = conn.getresponse()
            data = answer.read()
        finally:
            conn.close()
        if answer.status != 200:
            raise RuntimeError(f"{self.name} {method}: HTTP {answer.status} {data[:200]!r}")
        reply = json.loads(data)
        if reply.get("error"):
            raise RuntimeError(f"{self.name} {method}: {reply['error']}")
        return reply["result"]


def base58check(payload):
    alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
    data = payload + hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4]
    n = int.from_bytes(data, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = alphabet[r] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


# A regtest transparent (P2PKH) address with an all-zero key hash: blocks mined to it are never spent.
REGTEST_MINER_ADDRESS = base58check(bytes([0x1D, 0x25]) + bytes(20))


def usage(pid):
    """Threads, memory mappings and resident memory (KiB) of a process."""
    threads = rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    with open(f"/proc/{pid}/maps") as f:
        maps = sum(1 for _ in f)
    return {"threads": threads, "maps": maps, "rss_kib": rss}


def spawn_rate(pid, seconds=10):
    """Threads the process starts per second, counted over `seconds` with strace when it is installed
    (ptrace slows the process a little); None without strace or when it cannot attach."""
    strace = shutil.which("strace")
    if strace is None:
        return None
    with tempfile.NamedTemporaryFile(prefix="soak-strace-") as out:
        tracer = subprocess.Popen([strace, "-f", "-qq", "-e", "trace=clone,clone3", "-o", out.name, "-p", str(pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        tracer.send_signal(signal.SIGINT)
        tracer.wait()
        with open(out.name, errors="replace") as f:
            lines = f.readlines()
    if not lines:
        return None  # the node starts threads every second, so an empty trace means strace did not attach
    # A thread start is a clone call, whole or resumed, that returned the new thread's id.
    starts = sum(1 for line in lines if re.search(r"clone3?\(|<\.\.\. clone3? resumed>", line)
                 and re.search(r"= [1-9][0-9]*$", line.strip()))
    return starts / seconds


class Home:
    """A temporary directory for the nodes, kept when the run fails so the logs can be read."""

    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.keep = False

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None or self.keep:
            print(f"soak: logs kept in {self.path}", file=sys.stderr)
        else:
            shutil.rmtree(self.path, ignore_errors=True)
        return False
