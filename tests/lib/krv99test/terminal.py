"""The program in a pseudo-terminal of the test's own: the test keeps the
terminal's slave side open, so the attributes the program leaves behind stay
readable after it ended, and everything it wrote stays in `output`.

Two runners: `PtyRun`, the program as the session's leader, with pexpect's
expectations; and `Job`, the program as a shell would run it, the foreground
job of a session in a process group apart from the session's leader, so that
Ctrl+Z stops it as in a shell (the kernel ignores the stop keys for a group
that has no parent in its session)."""

import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import sys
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

# Seconds an expectation of a Job may wait: a KRV-99 derivation on a busy
# machine. Only a program that is still running is waited for this long: a
# wait ends as soon as the program has ended without showing what it waits
# for (a build that refuses its own known answers, say), so a wrong build
# fails the run in seconds, not at every test's limit.
WAIT = int(os.environ.get("KRV99_TEST_WAIT", "120"))

# How often a wait looks whether the program is still running.
_POLL = 0.25


class ProgramEnded(pexpect.TIMEOUT, AssertionError):
    """A wait given up because the program ended without showing what the
    test waits for. A kind of TIMEOUT: a test that expects nothing more to
    come sees it as one."""


def _ended_message(what, status, output):
    return "the program ended (status %s) before %s; output tail: %r" % (status, what, output[-1200:])

# The alternate screen entered and left.
ENTER_ALT, LEAVE_ALT = "\x1b[?1049h", "\x1b[?1049l"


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

    def _wait(self, find, pattern, timeout):
        # Waits in short slices: the test holds the terminal open, so the
        # program's end is no end of input here and would otherwise be
        # waited out to the limit.
        limit = self.term.timeout if timeout == -1 else timeout
        deadline = None if limit is None else time.monotonic() + limit
        while True:
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            try:
                find(pattern, timeout=_POLL if left is None else min(_POLL, left))
                break
            except pexpect.TIMEOUT:
                status = self.proc.poll()
                if status is not None:
                    try:  # what it wrote just before it ended
                        find(pattern, timeout=0.2)
                        break
                    except pexpect.TIMEOUT:
                        seen = self.output + self.term.buffer
                        raise ProgramEnded(_ended_message(repr(pattern), status, seen)) from None
                if left is not None and left <= 0:
                    raise pexpect.TIMEOUT("%r not seen in %s s; output tail: %r" % (
                        pattern, limit, (self.output + self.term.buffer)[-1200:])) from None
        self._took()

    def expect(self, pattern, timeout=-1):
        """Waits for the regular expression `pattern`, at most `timeout`
        seconds (-1: the run's own), and not past the program's end."""
        self._wait(self.term.expect, pattern, timeout)

    def expect_exact(self, text, timeout=-1):
        self._wait(self.term.expect_exact, text, timeout)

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
                raise AssertionError("echo never went off; output tail: %r" % (self.output + self.term.buffer)[-1200:])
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


# -- the program as a shell's foreground job

# The session leader: reports the job's pid, its stops and its end on the
# file descriptor given first.
_LEADER = r"""
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
events, stdin_path = int(sys.argv[1]), sys.argv[2]
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    if stdin_path:
        fd = os.open(stdin_path, os.O_RDONLY)
        os.dup2(fd, 0)
        os.close(fd)
    os.close(events)
    os.execv(sys.argv[3], sys.argv[3:])
try:
    os.setpgid(pid, pid)
except OSError:
    pass
os.write(events, b"PID %d\n" % pid)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.write(events, b"STOPPED %d\n" % os.WSTOPSIG(status))
        continue
    code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status)
    os.write(events, b"EXIT %d\n" % code)
    break
"""


class Job:
    """krv99 `args` on a terminal of `rows` x `columns`, colour on. With
    `stdin_path` its standard input is that file instead (the terminal stays
    its controlling one)."""

    def __init__(self, args, rows=40, columns=120, stdin_path="", env=None):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.start_attrs = termios.tcgetattr(self.slave)
        self.events_r, events_w = os.pipe()
        self.cwd = tempfile.TemporaryDirectory(prefix="krv99-term-")
        full_env = {"PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8"}
        full_env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        full_env.update(env or {})
        self.leader = subprocess.Popen(
            [sys.executable, "-c", _LEADER, str(events_w), stdin_path, program(), *args], stdin=self.slave,
            stdout=self.slave, stderr=self.slave, pass_fds=(events_w,), cwd=self.cwd.name, env=full_env,
            start_new_session=True, preexec_fn=_controlling_terminal)
        os.close(events_w)
        self.output = ""
        self.events = ""
        self.pid = int(self._event(r"PID (\d+)\n").group(1))

    # -- what the program writes and what happens to it

    def _pump(self, timeout):
        ready, _, _ = select.select([self.master, self.events_r], [], [], timeout)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if fd == self.master:
                self.output += data.decode("utf-8", "replace")
            else:
                self.events += data.decode()

    def _until(self, found, limit):
        deadline = time.monotonic() + limit
        while True:
            result = found()
            if result:
                return result
            ended = re.search(r"EXIT (-?\d+)", self.events)
            if ended:
                self._drain()  # what it wrote just before it ended
                result = found()
                if result:
                    return result
                raise ProgramEnded(_ended_message("what the test waits for", ended.group(1), self.output))
            if time.monotonic() > deadline:
                raise AssertionError("timed out after %s s; output tail: %r" % (limit, self.output[-1200:]))
            self._pump(0.05)

    def expect(self, text, start=0, limit=WAIT):
        """Waits until `text` stands in the output at or after `start`; returns
        the position after it."""
        at = self._until(lambda: self.output.find(text, start) + 1, limit) - 1
        return at + len(text)

    def expect_any(self, texts, start=0, limit=WAIT):
        """Waits until one of `texts` stands in the output at or after
        `start`; returns it."""
        return self._until(lambda: next((t for t in texts if t in self.output[start:]), None), limit)

    def _drain(self):
        before = -1
        while len(self.output) != before:
            before = len(self.output)
            self._pump(0.1)

    def pump_for(self, seconds):
        """Collects output for `seconds`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self._pump(0.05)

    def _event(self, pattern, limit=WAIT):
        return self._until(lambda: re.search(pattern, self.events), limit)

    def wait_stopped(self):
        self._event(r"STOPPED")
        self._pump(0.2)  # whatever was written before the stop

    def finish(self, limit=WAIT):
        """The exit status (negative: the signal that ended it) once it ends."""
        status = int(self._event(r"EXIT (-?\d+)", limit).group(1))
        self._pump(0.2)
        return status

    # -- acting on it

    def send(self, text):
        data = text.encode() if isinstance(text, str) else text
        while data:
            _, ready, _ = select.select([], [self.master], [], 0.05)
            if ready:
                data = data[os.write(self.master, data[:4096]):]
            self._pump(0)  # keep the program's output flowing while it reads

    def signal(self, signo):
        os.kill(self.pid, signo)

    def echo_on(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def wait_echo(self, on, limit=WAIT):
        self._until(lambda: self.echo_on() == on, limit)

    def attributes_restored(self):
        """Echo, line editing and the signal keys are back as they started."""
        flags = termios.ECHO | termios.ICANON | termios.ISIG | termios.IEXTEN
        return termios.tcgetattr(self.slave)[3] & flags == self.start_attrs[3] & flags

    def resize(self, rows, columns):
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.signal(signal.SIGWINCH)

    def type_ahead_pending(self):
        """Bytes typed but not read by anyone (the shell would get them)."""
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"))[0]

    def close(self):
        if self.leader.poll() is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.leader.wait()
        for fd in (self.master, self.slave, self.events_r):
            os.close(fd)
        self.cwd.cleanup()


def normal_screen_text(output):
    """What was written while the alternate screen was not in use: the text
    that stays on the normal screen."""
    shown, inside, pos = [], False, 0
    for m in re.finditer(re.escape(ENTER_ALT) + "|" + re.escape(LEAVE_ALT), output):
        if not inside:
            shown.append(output[pos:m.start()])
        inside = m.group(0) == ENTER_ALT
        pos = m.end()
    if not inside:
        shown.append(output[pos:])
    return "".join(shown)


def in_alternate_screen(output):
    """The last alternate-screen switch in `output` entered it."""
    return output.rfind(ENTER_ALT) > output.rfind(LEAVE_ALT)
