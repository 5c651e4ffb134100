"""The program as a web server on a loopback port: start-up lines read up to
"Press Ctrl+C to exit the server", then HTTP on fresh connections or raw
bytes on a socket."""

import ctypes
import http.client
import json
import threading
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from . import program as program_under_test

# Generous bound for the server to come up or go away; only ever waited out
# when something is broken.
STARTUP_LIMIT = 60.0

TOKEN_RE = re.compile(r"token=([0-9a-f]{64})")
# What the sandbox writes on standard error the first time it refuses a
# system call: in any test that did not ask for a refusal, a call serving
# needs is missing from the sandbox's allow list.
SANDBOX_REFUSAL = "⚠️  Sandbox: system call "
BUSY = b'{"success":false,"error":"server busy, try again later"}\n'


# The banner's line about the sandbox, by what the kernel has.
SANDBOXED = "   🛡️  Sandboxed: no files, programs or new connections from here on (seccomp, Landlock ABI {abi})\n"
NO_LANDLOCK = ("   ⚠️  Partly sandboxed: this kernel has no Landlock; system calls are filtered (seccomp), files are "
               "not closed by a second layer\n")
NO_SECCOMP = "   ⚠️  Partly sandboxed: this kernel has no seccomp filter; Landlock alone closes files and programs\n"
NOT_SANDBOXED = "   ⚠️  Not sandboxed: this kernel has neither seccomp filters nor Landlock\n"


def landlock_abi():
    """The kernel's Landlock ABI version, 0 without Landlock (asked the way
    the kernel documents: landlock_create_ruleset with the version flag)."""
    libc = ctypes.CDLL(None, use_errno=True)
    abi = libc.syscall(444, None, ctypes.c_size_t(0), ctypes.c_uint32(1))  # one number on every architecture
    return max(abi, 0)


def seccomp_filters():
    """Whether the kernel has seccomp filters (it then shows the count of a
    process's filters in /proc)."""
    with open("/proc/self/status") as f:
        return any(line.startswith("Seccomp_filters:") for line in f)


def confinement_line():
    """The line the service's banner shows about its sandbox on this kernel."""
    abi = landlock_abi()
    if seccomp_filters():
        return SANDBOXED.format(abi=abi) if abi else NO_LANDLOCK
    return NO_SECCOMP if abi else NOT_SANDBOXED


def free_port():
    """A loopback port that was free a moment ago."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def empty_path_dir():
    """A directory for PATH with no xdg-open in it (the real one would try to
    open a browser on the test machine)."""
    return tempfile.mkdtemp(prefix="krv99-nopath-")


def stub_opener_dir():
    """A PATH directory holding an xdg-open stub that records, in record.txt,
    its argument count, its arguments, its parent's pid and where its standard
    streams lead."""
    d = tempfile.mkdtemp(prefix="krv99-opener-")
    record = os.path.join(d, "record.txt")
    script = os.path.join(d, "xdg-open")
    with open(script, "w") as f:
        f.write(
            "#!/bin/sh\n"
            f"out={record}\n"
            'printf "argc=%s\\n" "$#" > "$out.tmp"\n'
            'for a in "$@"; do printf "arg=%s\\n" "$a" >> "$out.tmp"; done\n'
            'printf "ppid=%s\\n" "$PPID" >> "$out.tmp"\n'
            'for n in 0 1 2; do printf "fd%s=%s\\n" "$n" "$(/bin/readlink /proc/$$/fd/$n)" >> "$out.tmp"; done\n'
            '/bin/mv "$out.tmp" "$out"\n'
        )
    os.chmod(script, 0o755)
    return d, record


def generate_body(secret="correct horse 1", passphrase="", mode=0, word_count=None):
    d = {"secret": secret, "passphrase": passphrase, "mode": mode}
    if word_count is not None:
        d["wordCount"] = word_count
    return json.dumps(d).encode()


def generate_at_once(server, secrets, word_count=9, timeout=600):
    """One KRV-99 request per secret, all sent at once from threads; the
    (status, body) of each, in the order of `secrets`."""
    replies = [None] * len(secrets)

    def one(i):
        body = generate_body(secret=secrets[i], word_count=word_count)
        status, _, data = server.request("POST", "/api/generate", body=body, token=server.token, timeout=timeout)
        replies[i] = (status, data)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(secrets))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return replies


class Server:
    """krv99 (or `program`) started with `args`; with no `args`, serving on
    127.0.0.1 at a free port. Standard output is read up to the end of the
    start-up lines (or the process's end); when a port is known and
    `wait_ready`, the constructor returns once the port accepts."""

    def __init__(self, args=None, path_dir=None, port=None, wait_ready=True, host="127.0.0.1", program=None,
                 preexec=None, command=None, env=None):
        if args is None:
            port = port or free_port()
            args = ["--listen", f"{host}:{port}"]
        self._own_path_dir = path_dir is None
        self.path_dir = path_dir or empty_path_dir()
        full_env = dict(os.environ, PATH=self.path_dir, TERM="dumb", **(env or {}))
        # `command`: what runs the program (a wrapper and its arguments).
        self.proc = subprocess.Popen(list(command or []) + [program or program_under_test()] + list(args),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=full_env, preexec_fn=preexec)
        # Set by a test that makes the sandbox refuse a call on purpose.
        self.refusal_expected = False
        self.port = port
        self.host = host
        try:
            self.stdout = self._read_startup()
        except BaseException:
            self.proc.kill()
            self.proc.wait()
            raise
        m = TOKEN_RE.search(self.stdout)
        self.token = m.group(1) if m else None
        self.stderr = ""
        self._ended = None
        if wait_ready and self.proc.poll() is None and port is not None:
            try:
                self.wait_listening()
            except BaseException:
                self.stop()
                raise

    @property
    def banner(self):
        return self.stdout

    @property
    def pid(self):
        return self.proc.pid

    def _read_startup(self, limit=STARTUP_LIMIT):
        out = b""
        deadline = time.monotonic() + limit
        while b"Press Ctrl+C to exit the server\n\n" not in out:
            if not select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))[0]:
                raise AssertionError("no complete start-up lines within %s s; standard output so far: %r" % (
                    limit, out.decode("utf-8", "replace")[-1200:]))
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                break
            out += chunk
        return out.decode("utf-8", "replace")

    def wait_listening(self, limit=STARTUP_LIMIT):
        """Returns once the port accepts a connection, or the server ended."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return
            try:
                socket.create_connection((self.host, self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("server did not start listening")

    def finish(self, timeout=STARTUP_LIMIT):
        """Waits for the process to end on its own; returns (status, rest of
        stdout, stderr)."""
        out, err = self.proc.communicate(timeout=timeout)
        self.stderr = err.decode("utf-8", "replace")
        self._ended = (self.proc.returncode, out.decode("utf-8", "replace"), self.stderr)
        self._check_refusals()
        return self._ended

    def _check_refusals(self):
        if SANDBOX_REFUSAL in self.stderr and not self.refusal_expected:
            raise AssertionError("the sandbox refused a system call the service made:\n" + self.stderr)

    def stop(self):
        """Ends the server with SIGTERM (SIGKILL if it lingers); returns
        (status, rest of stdout, stderr). Safe to call more than once."""
        if self._ended is None:
            if self.proc.poll() is None:
                self.proc.send_signal(signal.SIGTERM)
            try:
                out, err = self.proc.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                out, err = self.proc.communicate()
            self.stderr = err.decode("utf-8", "replace")
            self._ended = (self.proc.returncode, out.decode("utf-8", "replace"), self.stderr)
            first = True
        else:
            first = False
        if self._own_path_dir:
            shutil.rmtree(self.path_dir, ignore_errors=True)
            self._own_path_dir = False
        if first:
            self._check_refusals()
        return self._ended

    def connection(self, timeout=120):
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, token=None, timeout=120):
        """One request on a fresh connection: (status, headers dict (lower-case
        names), body bytes)."""
        if token is not None:
            path += ("&" if "?" in path else "?") + "token=" + token
        conn = self.connection(timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            data = r.read()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, data
        finally:
            conn.close()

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

    def raw(self, data, timeout=120, half_close=False):
        """Sends raw bytes, then (half_close) says it sends no more; returns
        everything the server sends until it closes the connection."""
        with socket.create_connection((self.host, self.port), timeout=timeout) as s:
            s.sendall(data)
            if half_close:
                s.shutdown(socket.SHUT_WR)
            out = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                out += chunk
            return out

    def status_value(self, key):
        """A field of /proc/<pid>/status, in kB for memory fields."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        raise KeyError(key)
