"""What the tests that run real processes share: bounded waits, local
ports, HTTP without a library, and Windows programs under Wine with their
output in files. Python's standard library only."""
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

# Generous: a loaded machine under Wine is slow, and every wait ends as soon
# as its condition holds.
DEADLINE = 90


def wait_for(what, probe, deadline=DEADLINE, pause=0.2):
    """Calls probe() until it returns something true; returns that, or fails
    the test with the last thing probe returned."""
    end = time.monotonic() + deadline
    last = None
    while True:
        last = probe()
        if last:
            return last
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {deadline} s waiting for {what}; last: {last!r}")
        time.sleep(pause)


def failed(test):
    """Whether a unittest case has failed so far, for its tearDown to keep
    what shows why."""
    result = getattr(test._outcome, "result", None)
    errors = list(getattr(result, "errors", [])) + list(getattr(result, "failures", []))
    return any(t is test for t, _ in errors)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(url, timeout=10):
    """(status, body) of a GET; (None, reason) when nothing answers."""
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except (urllib.error.URLError, OSError) as e:
        return None, str(e)


def windows_path(path):
    """Wine's Z: drive is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineProcesses:
    """The Windows processes of one test, each with its output in files of
    the work folder (Wine's own helpers inherit whatever a process has, and a
    pipe they hold keeps the test waiting)."""

    def __init__(self, work, wine, arch):
        self.work = work
        self.running = []
        # The 64-bit loader itself, so that the process we start is the
        # program and a SIGINT reaches its console control handler; "wine"
        # runs a 64-bit program through start.exe.
        self.loader = wine
        if arch == "x64" and os.access("/usr/lib/wine/wine64", os.X_OK):
            self.loader = "/usr/lib/wine/wine64"

    def start(self, name, exe, *args, env=None, cwd=None):
        out = open(os.path.join(self.work, name + ".out"), "wb")
        err = open(os.path.join(self.work, name + ".err"), "wb")
        full_env = dict(os.environ, WINEDEBUG="-all")
        full_env.update(env or {})
        p = subprocess.Popen([self.loader, exe, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             env=full_env, cwd=cwd)
        out.close()
        err.close()
        p.log_name = name
        self.running.append(p)
        return p

    def output(self, name, stream="err"):
        with open(os.path.join(self.work, f"{name}.{stream}"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def run(self, name, exe, *args, timeout=120, cwd=None, env=None):
        """Runs a program to its end: (exit code, standard output, standard error)."""
        p = self.start(name, exe, *args, cwd=cwd, env=env)
        try:
            p.wait(timeout=timeout)
        finally:
            self.running.remove(p)
        return p.returncode, self.output(name, "out"), self.output(name, "err")

    def interrupt(self, p, timeout=60):
        """Ctrl+C, as a user stops a tool; the exit code."""
        p.send_signal(signal.SIGINT)
        try:
            return p.wait(timeout=timeout)
        finally:
            if p in self.running:
                self.running.remove(p)

    def kill(self, p, timeout=60):
        """kill -9, as a crash or the task manager ends a program: no
        handler runs. The exit code."""
        p.kill()
        try:
            return p.wait(timeout=timeout)
        finally:
            if p in self.running:
                self.running.remove(p)

    def stop_all(self):
        for p in reversed(self.running):
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=20)
        self.running.clear()
