"""A command in a tmux window of its own server (a socket in the run's own
folder, so a server of another test is never met): keys are sent to it and
the screen is read back with capture-pane, as a person would see it."""

import os
import shlex
import subprocess
import tempfile
import termios
import time

from . import program


class TmuxRun:
    """krv99 `args` at a terminal of `columns` x `rows`, colour on. The
    program's status lands in a file; the window stays open afterwards, so
    the last screen can still be read."""

    def __init__(self, args, columns=80, rows=24, env=None, timeout=60, piped=None):
        """`piped`: text given to the program on a pipe (Enter is then read
        from the window's terminal), instead of the window as its input."""
        self.timeout = timeout
        self.dir = tempfile.TemporaryDirectory(prefix="krv99-tmux-")
        self.status_file = os.path.join(self.dir.name, "status")
        conf = os.path.join(self.dir.name, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n")  # every row is the program's
        self.base = ["tmux", "-S", os.path.join(self.dir.name, "socket"), "-f", conf]
        settings = {"TERM": "xterm-256color", "LANG": "C.UTF-8", **(env or {})}
        # The shell outlives a Ctrl+C sent to the window (its trap is no
        # inherited disposition: the program gets the default one).
        command = " ".join(map(shlex.quote, [program(), *args]))
        if piped is not None:
            command = "printf %%s %s | %s" % (shlex.quote(piped), command)
        line = "trap : INT; %s; echo $? > %s; sleep 600" % (command, shlex.quote(self.status_file))
        subprocess.run(self.base + ["new-session", "-d", "-s", "t", "-x", str(columns), "-y", str(rows),
                                    "env", *("%s=%s" % kv for kv in settings.items()), "sh", "-c", line],
                       check=True)

    def screen(self, joined=True):
        """The screen; `joined`: a line the window wrapped read as one."""
        return subprocess.run(self.base + ["capture-pane", "-p", *(["-J"] if joined else []), "-t", "t"],
                              capture_output=True, text=True).stdout

    def history(self):
        """The screen and every row that scrolled off its top."""
        return subprocess.run(self.base + ["capture-pane", "-p", "-J", "-S", "-", "-t", "t"], capture_output=True,
                              text=True).stdout

    def ended(self):
        """The program's exit status once it has ended, else None."""
        try:
            with open(self.status_file) as f:
                text = f.read().strip()
        except FileNotFoundError:
            return None
        return int(text) if text else None

    def wait_screen(self, found, limit=None, joined=True):
        """Waits until `found(screen)`; not past `limit` seconds, nor past
        the program's end (a program that ended shows nothing new)."""
        deadline = time.monotonic() + (limit or self.timeout)
        while True:
            status = self.ended()
            screen = self.screen(joined)
            if found(screen):
                return screen
            if status is not None:
                raise AssertionError("the program ended (status %d) and the screen never matched:\n%s" % (
                    status, screen))
            if time.monotonic() > deadline:
                raise AssertionError("screen never matched:\n" + screen)
            time.sleep(0.05)

    def wait_text(self, text, limit=None):
        return self.wait_screen(lambda s: text in s, limit)

    def type(self, text):
        """Literal text, no Enter."""
        subprocess.run(self.base + ["send-keys", "-t", "t", "-l", text], check=True)

    def keys(self, *names):
        """Named keys: Enter, C-c, ..."""
        subprocess.run(self.base + ["send-keys", "-t", "t", *names], check=True)

    def resize(self, columns, rows):
        subprocess.run(self.base + ["resize-window", "-t", "t", "-x", str(columns), "-y", str(rows)], check=True)

    def terminal_attributes(self):
        """The window's terminal attributes now (termios.tcgetattr's list)."""
        tty = subprocess.run(self.base + ["display-message", "-p", "-t", "t", "#{pane_tty}"], capture_output=True,
                             text=True, check=True).stdout.strip()
        fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY)
        try:
            return termios.tcgetattr(fd)
        finally:
            os.close(fd)

    def wait_echo_off(self, limit=None):
        """Waits until the program has switched echo off for a hidden read
        (keys sent earlier would be echoed, as a person's typed ahead)."""
        deadline = time.monotonic() + (limit or self.timeout)
        while self.terminal_attributes()[3] & termios.ECHO:
            if time.monotonic() > deadline or self.ended() is not None:
                raise AssertionError("echo never went off:\n" + self.screen())
            time.sleep(0.01)

    def type_hidden(self, text):
        """`text` and Enter at a hidden prompt."""
        self.wait_echo_off()
        self.type(text)
        self.keys("Enter")

    def status(self, limit=None):
        deadline = time.monotonic() + (limit or self.timeout)
        while True:
            status = self.ended()
            if status is not None:
                return status
            if time.monotonic() > deadline:
                raise AssertionError("the run never ended:\n" + self.screen())
            time.sleep(0.05)

    def close(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True)
        self.dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
