"""serve under a flood of clients that ask for the history and never read
it, from native sockets, faster than serve builds the answers: the
connections that give way at the limit give up their threads too, so serve
holds no more threads than its connections at once and a few to spare, and
a scrape is answered beside them. Python's standard library only.
  serve_flood.py WINE BIN_DIR"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

LIMIT = 128        # serve's connections at once
SPARE = 16         # threads beyond them for connections that are ending
OWN = 12           # serve's own: main and accepting, sampler, drain, Wine's
FLOOD = 800


def fail(why, log):
    print(f"FAIL: {why}")
    print("--- serve's log:")
    print(open(log, encoding="utf-8", errors="replace").read())
    sys.exit(1)


def wait_for(check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.1)
    return check()


def get(port, path, timeout=60):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=timeout) as r:
            return r.status, r.read()
    except OSError:
        return 0, b""


def threads_of(pids):
    most = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                most = max(most, int(re.search(r"^Threads:\s*(\d+)", f.read(), re.M).group(1)))
        except (OSError, AttributeError):
            pass
    return most


def main():
    wine, bin_dir = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="serve-flood-")
    log = os.path.join(work, "serve.log")
    env = dict(os.environ, WINEDEBUG="-all")
    procs = []
    flood = []
    pids = []
    try:
        shutil.copy(os.path.join(bin_dir, "hwsensors.dll"), work)
        module = subprocess.run(["winepath", "-w", os.path.join(work, "hwsensors.dll")], env=env,
                                capture_output=True, text=True).stdout.strip()
        procs.append(subprocess.Popen([wine, os.path.join(bin_dir, "sensorfeed.exe"), "demo", "--for", "300"],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, env=env))
        with open(log, "wb") as err:
            procs.append(subprocess.Popen([wine, os.path.join(bin_dir, "sensorhost.exe"), "serve", "--listen",
                                           "127.0.0.1:0", "--wait", "60", "--interval", "20", "--history", "1",
                                           "--module", module],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err, env=env))
        mark = re.compile(r"serving http://127\.0\.0\.1:(\d+)/")
        if not wait_for(lambda: mark.search(open(log, errors="replace").read()), 60):
            fail("no start line", log)
        port = int(mark.search(open(log, errors="replace").read()).group(1))
        # The Windows process itself, found by its module path, which is
        # this run's alone.
        pids = subprocess.run(["pgrep", "-f", f"sensorhost.exe serve .*{os.path.basename(work)}"],
                              capture_output=True, text=True).stdout.split()
        if not pids:
            fail("cannot find serve's process", log)
        if not wait_for(lambda: len(get(port, "/api/history")[1]) > 400000, 120):
            fail("the history did not grow past 400 KB", log)

        most = 0
        request = b"GET /api/history HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        # All connected first, then each asks: every request after the
        # first 128 makes one that is answering give way.
        for _ in range(FLOOD):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(10)
            try:
                s.connect(("127.0.0.1", port))
            except OSError:
                pass
            flood.append(s)
        for burst in range(2):
            for i, s in enumerate(flood):
                try:
                    s.sendall(request)
                except OSError:
                    pass  # one that gave way
                if i % 16 == 15:
                    most = max(most, threads_of(pids))
        for _ in range(50):
            most = max(most, threads_of(pids))
            time.sleep(0.1)
        status, body = get(port, "/metrics")
        if status != 200 or b"\nhwsensors_up 1\n" not in body:
            fail(f"no scrape beside the flood (status {status})", log)
        if most > LIMIT + SPARE + OWN:
            fail(f"serve ran {most} threads at the limit of {LIMIT} connections", log)
        print(f"PASS: at most {most} threads of serve beside {FLOOD} clients that never read")
        return 0
    finally:
        for s in flood:
            s.close()
        # Ctrl+C for serve itself (under x64 Wine its Popen is start.exe's),
        # and the feed's end.
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGINT)
            except OSError:
                pass
        if procs:
            procs[0].kill()
        for p in reversed(procs):
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
