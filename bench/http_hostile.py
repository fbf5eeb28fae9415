#!/usr/bin/env python3
"""Hostile clients against `murdal serve`, one case after another, on loopback:

    bench/http_hostile.py [MURDAL_BINARY] [CASE...]

Prints per case its wall time, the answer (status line, or what happened), the
server's resident memory after the case and whether it still answers
/gate/health. Each case is bounded in time; the server is started once (again
after it died) on a free port of 127.0.0.1, under an address-space cap
(MEM_CAP_MB, default 4096) so that a case without a bound cannot take the
machine down.
"""
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "release", "murdal"))
EXAMPLE = os.path.join(HERE, "..", "examples", "power-board")
SCRATCH = tempfile.mkdtemp(prefix="murdal-http-hostile.")


class Server:
    def __init__(self):
        self.proc = None
        self.start()

    def start(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.log = open(os.path.join(SCRATCH, "server.log"), "ab")
        cap = int(os.environ.get("MEM_CAP_MB", "4096")) << 20

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

        self.proc = subprocess.Popen([BIN, "serve", "--port", str(self.port)], stdout=self.log, stderr=self.log,
                                     preexec_fn=limit)
        for _ in range(200):
            if self.health(1.0)[0] == 200:
                return
            time.sleep(0.05)
        raise SystemExit("server did not come up")

    def alive(self):
        return self.proc.poll() is None

    def rss_mb(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) // 1024
        except OSError:
            return -1
        return -1

    def connect(self, timeout=30.0):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        return s

    def health(self, timeout=30.0):
        start = time.monotonic()
        try:
            status = request(self, b"GET /gate/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", timeout)
        except OSError as e:
            status = str(e)
        return status, time.monotonic() - start

    def stop(self):
        if self.proc and self.alive():
            self.proc.terminate()
            self.proc.wait(10)


def read_answer(sock, timeout):
    sock.settimeout(timeout)
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        return "no answer in %d s" % timeout
    except OSError as e:
        return "connection error: %s" % e
    if not data:
        return "closed without answer"
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def request(server, raw, timeout=30.0):
    with server.connect(timeout) as s:
        s.sendall(raw)
        line = read_answer(s, timeout)
    try:
        return int(line.split()[1])
    except (IndexError, ValueError):
        return line


def project(name, config=None):
    d = os.path.join(SCRATCH, name)
    shutil.rmtree(d, ignore_errors=True)
    shutil.copytree(EXAMPLE, d)
    if config is not None:
        with open(os.path.join(d, ".murdal.yml"), "w") as f:
            f.write(config)
    return d


def post_json(server, path, body_bytes, timeout=60.0):
    head = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body_bytes)}\r\nConnection: close\r\n\r\n").encode()
    return request(server, head + body_bytes, timeout)


# --- the cases: each returns what it found, as text ---

def case_slow_clients(server, count=64):
    """`count` connections send a header byte every 4 s; /gate/health meanwhile."""
    socks = []
    for _ in range(count):
        s = server.connect()
        s.sendall(b"GET /gate/health HTTP/1.1\r\n")
        socks.append(s)
    worst = 0.0
    statuses = set()
    end = time.monotonic() + 12
    while time.monotonic() < end:
        for s in socks:
            try:
                s.sendall(b"X")
            except OSError:
                pass
        for _ in range(4):
            status, took = server.health(5.0)
            statuses.add(status)
            worst = max(worst, took)
            time.sleep(1)
    for s in socks:
        s.close()
    return f"health {sorted(map(str, statuses))}, slowest {worst * 1000:.0f} ms"


def case_slow_clients_8(server):
    return case_slow_clients(server, 8)


def case_chunked_600mb(server):
    with server.connect(120) as s:
        s.sendall(b"POST /gate/check HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  b"Transfer-Encoding: chunked\r\n\r\n")
        chunk = b"100000\r\n" + b" " * 0x100000 + b"\r\n"
        sent = 0
        try:
            for _ in range(600):
                s.sendall(chunk)
                sent += 1
            s.sendall(b"0\r\n\r\n")
        except OSError:
            pass
        line = read_answer(s, 60)
    return f"{line} after {sent} MiB sent"


def case_headers_600mb(server):
    with server.connect(120) as s:
        s.sendall(b"GET /gate/health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        line4k = b"X-Filler: " + b"a" * 4000 + b"\r\n"
        sent = 0
        try:
            for _ in range(150000):
                s.sendall(line4k)
                sent += len(line4k)
            s.sendall(b"\r\n")
        except OSError:
            pass
        line = read_answer(s, 60)
    return f"{line} after {sent >> 20} MiB of headers sent"


def case_post_no_length(server):
    d = project("nolength")
    start = time.monotonic()
    status = request(server, b"POST /gate/check HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n\r\n", 30)
    return f"{status} in {time.monotonic() - start:.2f} s"


def case_pipelined(server):
    with server.connect(10) as s:
        s.sendall(b"GET /gate/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 3)
        s.settimeout(5)
        data = b""
        try:
            while data.count(b"HTTP/1.1 200") < 3:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
    return f"{data.count(b'HTTP/1.1 200')} of 3 answered"


def case_nul_in_root(server):
    d = project("nul")
    secret = os.path.join(d, "secret.json")
    with open(secret, "w") as f:
        json.dump({"secret": "do not tell"}, f)
    target = "/gate/run/x?project_root=" + urllib.parse.quote(secret) + "%00"
    with server.connect(10) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        s.settimeout(10)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    leaked = b"do not tell" in data
    return f"{data.split(b' ')[1].decode()} file content leaked: {leaked}"


def case_json_1e400(server):
    d = project("bignum")
    return str(post_json(server, "/gate/check", json.dumps({"project_root": d}).encode()[:-1] + b', "x": 1e400}'))


def case_json_5000_digits(server):
    d = project("bigint")
    return str(post_json(server, "/gate/check", json.dumps({"project_root": d}).encode()[:-1] + b', "x": ' + b"7" * 5000 + b"}"))


def case_cross_site_get(server):
    d = os.path.join(SCRATCH, "crosssite")
    os.makedirs(d, exist_ok=True)
    target = "/gate/waivers?project_root=" + urllib.parse.quote(d)
    status = request(server, f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\nConnection: close\r\n\r\n".encode())
    return f"{status}, .murdal created: {os.path.exists(os.path.join(d, '.murdal'))}"


def case_locked_project(server):
    d = project("locked")
    os.makedirs(os.path.join(d, ".murdal"), exist_ok=True)
    holder = subprocess.Popen(["flock", os.path.join(d, ".murdal", ".lock"), "sleep", "40"])
    time.sleep(0.3)
    result = {}

    def check():
        start = time.monotonic()
        result["status"] = post_json(server, "/gate/check", json.dumps({"project_root": d}).encode(), 60)
        result["took"] = time.monotonic() - start

    t = threading.Thread(target=check)
    t.start()
    time.sleep(1)
    status, took = server.health(40)
    t.join()
    holder.kill()
    holder.wait()
    return f"check {result['status']} after {result['took']:.1f} s; health meanwhile {status} in {took * 1000:.0f} ms"


def yaml_case(config):
    def run(server):
        d = project("yaml", config)
        return str(post_json(server, "/gate/check", json.dumps({"project_root": d}).encode(), 60))
    return run


case_yaml_comma = yaml_case(",\n")
case_yaml_self_alias = yaml_case("a: &a [*a]\n")
case_yaml_self_merge = yaml_case("x: &x {<<: *x}\n")

CASES = ["slow_clients_8", "slow_clients", "chunked_600mb", "headers_600mb", "post_no_length", "pipelined",
         "nul_in_root", "json_1e400", "json_5000_digits", "cross_site_get", "locked_project", "yaml_comma",
         "yaml_self_alias", "yaml_self_merge"]


def main():
    names = sys.argv[2:] or CASES
    server = Server()
    print(f"{'case':18} {'wall':>7} {'rss':>8} {'alive':>5}  result")
    try:
        for name in names:
            if not server.alive():
                server.start()
            start = time.monotonic()
            try:
                result = globals()["case_" + name](server)
            except Exception as e:  # what happened is the finding
                result = f"client error: {e}"
            wall = time.monotonic() - start
            alive = server.alive() and server.health(5.0)[0] == 200
            print(f"{name:18} {wall:6.1f}s {server.rss_mb():5d} MB {str(alive):>5}  {result}", flush=True)
    finally:
        server.stop()
        shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == "__main__":
    main()
