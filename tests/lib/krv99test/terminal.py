"""The program in a pseudo-terminal of the test's own: the test keeps the
terminal's slave side open, so the attributes the program leaves behind stay
readable after it ended, and everything it wrote stays in `output`."""

import fcntl
import os
import struct
import subprocess
import tempfile
import termios
import time

import pexpect
import pexpect.fdpexpect

from . import program

# Flags the program must leave as it found them.
_LFLAGS = termios.ECHO | termios.ICANON | termios.ISIG | termios.ECHOE | termios.ECHOK | termios.IEXTEN
_IFLAGS = termios.ICRNL | termios.IXON

TIMEOUT = pexpect.TIMEOUT


def _controlling_terminal():
    # Runs in the child after setsid(): fd 0 is the terminal's slave side.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class PtyRun:
    """The program (or, with `shell`, a bash command line) with the terminal
    for standard input, output and error; standard output goes to `stdout`
    instead when given. TERM is `term` (None: unset). Expectations wait up to
    `timeout` seconds."""

    def __init__(self, args=(), stdout=None, env=None, timeout=30, preexec=None, binary=None, term="xterm-256color",
                 shell=None, size=(40, 120)):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", size[0], size[1], 0, 0))
        self.master, self.slave = master, slave
        self.start_attrs = termios.tcgetattr(slave)
        self.cwd = tempfile.TemporaryDirectory(prefix="krv99-pty-")
        full_env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        if term is not None:
            full_env["TERM"] = term
        full_env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        full_env.update(env or {})

        def child_setup():
            _controlling_terminal()
            if preexec:
                preexec()

        command = ["/bin/bash", "-c", shell] if shell else [binary or program(), *args]
        self.proc = subprocess.Popen(
            command, stdin=slave, stdout=slave if stdout is None else stdout, stderr=slave,
            cwd=self.cwd.name, env=full_env, start_new_session=True, preexec_fn=child_setup)
        self.term = pexpect.fdpexpect.fdspawn(master, encoding="utf-8", codec_errors="replace", timeout=timeout)
        self.output = ""
        self._closed = False

    @property
    def pid(self):
        return self.proc.pid

    def _took(self):
        self.output += self.term.before + (self.term.after if isinstance(self.term.after, str) else "")

    def expect(self, pattern, timeout=-1):
        """Waits for the regular expression `pattern`."""
        self.term.expect(pattern, timeout=timeout)
        self._took()

    def expect_exact(self, text, timeout=-1):
        self.term.expect_exact(text, timeout=timeout)
        self._took()

    def send(self, text):
        self.term.send(text)

    def sendintr(self):
        """Ctrl+C typed at the terminal."""
        self.term.send("\x03")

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

    def secret_twice(self, secret):
        """generate's two hidden prompts at a terminal, answered alike."""
        self.expect("Master Secret: ")
        self.type_hidden(secret + "\r")
        self.expect("Confirm Master Secret: ")
        self.type_hidden(secret + "\r")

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
        # What the last expectation read past its match first.
        self.output += self.term.buffer
        self.term.buffer = self.term.string_type()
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
        if self._closed:
            return
        self._closed = True
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.term.close()
        os.close(self.slave)
        self.cwd.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run_at_terminal(args, term="xterm-256color", timeout=30):
    """Runs the program at a terminal to its end: (status, everything written)."""
    with PtyRun(args, term=term, timeout=timeout) as run:
        return run.finish(timeout)
