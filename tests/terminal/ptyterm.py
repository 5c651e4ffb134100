"""The program as a shell would run it: the foreground job of a session on a
pseudo-terminal of our own, in a process group apart from the session's
leader, so Ctrl+Z stops it as in a shell (the kernel ignores the stop keys
for a group that has no parent in its session). The slave side stays open in
the test, so the attributes the program leaves behind can be read after it
has ended."""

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

from mnemonic import Mnemonic

BIN = os.environ["KRV99_BIN"]
SECRET = "correct horse battery"
WAIT = int(os.environ.get("KRV99_TEST_WAIT", "300"))  # seconds an expectation may wait: a KRV-99 derivation on a busy machine

ENTER_ALT, LEAVE_ALT = "\x1b[?1049h", "\x1b[?1049l"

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


def bip39_words(secret, passphrase, count):
    entropy = Mnemonic.to_seed(secret, passphrase)[: count * 4 // 3]
    return Mnemonic("english").to_mnemonic(entropy).split()


def _make_controlling():
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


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
            [sys.executable, "-c", _LEADER, str(events_w), stdin_path, BIN, *args], stdin=self.slave,
            stdout=self.slave, stderr=self.slave, pass_fds=(events_w,), cwd=self.cwd.name, env=full_env,
            start_new_session=True, preexec_fn=_make_controlling)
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
            if time.monotonic() > deadline:
                raise AssertionError("timed out; output tail: %r" % self.output[-600:])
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
