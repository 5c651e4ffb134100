"""Shared by the hardening tests: the program under a pseudo-terminal of our
own (so its attributes can be read after the program has ended), the checks
every fault case ends with, what /proc tells of a running program, and the
program as a web server on a loopback port."""

import fcntl
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import time

import pexpect
import pexpect.fdpexpect

BIN = os.environ["KRV99_BIN"]

# A sanitizer or the C++ runtime speaking: never part of the program's output.
CRASH_MARKERS = re.compile(r"Sanitizer|runtime error:|terminate called|Segmentation fault|core dumped")

# Flags the program must leave as it found them.
_LFLAGS = termios.ECHO | termios.ICANON | termios.ISIG | termios.ECHOE | termios.ECHOK | termios.IEXTEN
_IFLAGS = termios.ICRNL | termios.IXON


def _controlling_terminal():
    # Runs in the child after setsid(): fd 0 is the terminal's slave side.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class PtyRun:
    """The program with a terminal for standard input, output and error
    (standard output goes to `stdout` instead when given). The test keeps the
    terminal's slave side open, so the attributes the program leaves behind
    stay readable."""

    def __init__(self, args, stdout=None, env=None, timeout=30, preexec=None, binary=None):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
        self.master, self.slave = master, slave
        self.start_attrs = termios.tcgetattr(slave)
        self.cwd = tempfile.TemporaryDirectory(prefix="krv99-fault-")
        full_env = {"PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8"}
        full_env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        full_env.update(env or {})

        def child_setup():
            _controlling_terminal()
            if preexec:
                preexec()

        self.proc = subprocess.Popen(
            [binary or BIN, *args], stdin=slave, stdout=slave if stdout is None else stdout, stderr=slave,
            cwd=self.cwd.name, env=full_env, start_new_session=True, preexec_fn=child_setup)
        self.term = pexpect.fdpexpect.fdspawn(master, encoding="utf-8", codec_errors="replace", timeout=timeout)
        self.output = ""

    @property
    def pid(self):
        return self.proc.pid

    def expect(self, pattern):
        self.term.expect(pattern)
        self.output += self.term.before + (self.term.after if isinstance(self.term.after, str) else "")

    def send(self, text):
        self.term.send(text)

    def wait_echo_off(self, limit=60):
        """Waits until the program has switched echo off for a hidden read.
        Text typed before that is echoed by the terminal itself, as it would
        be for a person typing ahead of the prompt."""
        deadline = time.monotonic() + limit
        while termios.tcgetattr(self.slave)[3] & termios.ECHO:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("echo never went off")
            time.sleep(0.01)

    def type_hidden(self, text):
        self.wait_echo_off()
        self.send(text)

    def signal(self, signo):
        self.proc.send_signal(signo)

    def finish(self, timeout=60):
        """Waits for the program to end; returns its status (negative: the
        signal that ended it) and everything it wrote."""
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise
        self._drain()
        return status, self.output

    def _drain(self):
        while True:
            try:
                self.output += self.term.read_nonblocking(65536, timeout=0.2)
            except (pexpect.TIMEOUT, pexpect.EOF, OSError):
                return

    def attributes_restored(self):
        """The terminal's line discipline is back where it started: echo,
        line editing and the signal keys are on again."""
        now = termios.tcgetattr(self.slave)
        start = self.start_attrs
        return (now[3] & _LFLAGS) == (start[3] & _LFLAGS) and (now[0] & _IFLAGS) == (start[0] & _IFLAGS)

    def core_files(self):
        return [n for n in os.listdir(self.cwd.name) if n.startswith("core")]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.term.close()
        os.close(self.slave)
        self.cwd.cleanup()


def assert_no_crash(test, status, output, expected_status):
    test.assertEqual(status, expected_status, output[-2000:])
    test.assertIsNone(CRASH_MARKERS.search(output), output[-2000:])


def strip_escapes(text):
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)


SIGNALS = (("ctrl-c", None), ("sigterm", signal.SIGTERM))


# --- Running as another user, and reading a process's memory (root only) ---

UNPRIVILEGED = 65534  # nobody


def can_switch_user():
    return os.geteuid() == 0


def sanitized():
    """Built with a sanitizer, whose runtime makes mlock a no-op."""
    with open(BIN, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def binary_for_other_user(tmpdir):
    """A copy of the program that an unprivileged user may run (the build tree
    may sit under a directory only root can enter)."""
    os.chmod(tmpdir, 0o755)
    path = os.path.join(tmpdir, "krv99")
    shutil.copy(BIN, path)
    os.chmod(path, 0o755)
    return path


def drop_privileges():
    os.setgroups([])
    os.setgid(UNPRIVILEGED)
    os.setuid(UNPRIVILEGED)


def process_uid(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Uid:"):
                return int(line.split()[1])
    raise AssertionError("no Uid line")


def dumpable(pid):
    """A process that is not dumpable has its /proc files owned by root,
    whoever runs it; so this tells only for a process not run by root."""
    uid = process_uid(pid)
    assert uid != 0, "ask this of a process not run by root"
    return os.stat(f"/proc/{pid}/status").st_uid == uid


def core_limit(pid):
    """(soft, hard) of "Max core file size" in /proc/<pid>/limits."""
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max core file size"):
                soft, hard = line[len("Max core file size"):].split()[:2]
                return soft, hard
    raise AssertionError("no core file size line")


def status_kib(pid, field):
    """A "kB" field of /proc/<pid>/status, such as VmHWM."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s line" % field)


class Mapping:
    def __init__(self, start, end, perms, name):
        self.start, self.end, self.perms, self.name = start, end, perms, name
        self.flags = []
        self.rss_kib = 0

    @property
    def size(self):
        return self.end - self.start


def mappings(pid):
    result = []
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = re.match(r"([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)", line)
            if m:
                result.append(Mapping(int(m[1], 16), int(m[2], 16), m[3], m[4]))
            elif line.startswith("Rss:"):
                result[-1].rss_kib = int(line.split()[1])
            elif line.startswith("VmFlags:"):
                result[-1].flags = line.split(":", 1)[1].split()
    return result


def find_in_memory(pid, needles):
    """Every place in the process's resident memory where one of `needles`
    (bytes) stands: a list of (needle, mapping). Sanitizer shadow and other
    huge reservations are skipped; only what is resident can hold data."""
    hits = []
    with open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for m in mappings(pid):
            if "r" not in m.perms or m.rss_kib == 0 or m.size > (1 << 30) or m.name in ("[vvar]", "[vsyscall]"):
                continue
            try:
                mem.seek(m.start)
                data = mem.read(m.size)
            except OSError:
                continue
            for n in needles:
                start = data.find(n)
                while start >= 0:
                    hits.append((n, m))
                    start = data.find(n, start + 1)
    return hits


# --- The web service ---

TOKEN_RE = re.compile(r"token=([0-9a-f]{64})")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebServer:
    """krv99 serving on a loopback port of its own. Standard output is read
    up to the end of the start-up lines; the rest is collected at the end."""

    def __init__(self, binary=None, preexec=None, port=None, extra_args=()):
        self.port = port or free_port()
        self.nopath = tempfile.TemporaryDirectory(prefix="krv99-nopath-")  # no xdg-open to start
        env = {"PATH": self.nopath.name, "TERM": "dumb"}
        env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        self.proc = subprocess.Popen([binary or BIN, "--listen", "127.0.0.1:%d" % self.port, *extra_args],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env, preexec_fn=preexec)
        out = b""
        while b"Press Ctrl+C to exit the server" not in out:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                break
            out += chunk
        self.banner = out.decode("utf-8", "replace")
        m = TOKEN_RE.search(self.banner)
        self.token = m.group(1) if m else None

    def wait_listening(self, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("server ended: %s" % self.proc.returncode)
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("server did not start listening")

    @property
    def pid(self):
        return self.proc.pid

    def connection(self, timeout=120):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def generate(self, body, conn=None, timeout=120):
        """POSTs `body` (a dict, or bytes as they are) to /api/generate:
        (status, decoded JSON or raw bytes)."""
        own = conn is None
        conn = conn or self.connection(timeout)
        try:
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            conn.request("POST", "/api/generate?token=" + self.token, body=data,
                         headers={"Content-Type": "application/json"})
            r = conn.getresponse()
            raw = r.read()
            try:
                return r.status, json.loads(raw)
            except ValueError:
                return r.status, raw
        finally:
            if own:
                conn.close()

    def stop(self):
        """Ends the server; returns (status, rest of stdout, stderr)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            out, err = self.proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        self.nopath.cleanup()
        return self.proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
