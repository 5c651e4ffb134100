"""Shared by the hardening tests: running the program as another user and
what /proc tells of a running program. The program itself runs through the
shared test package (krv99test: the pseudo-terminal runner and the web
server harness)."""

import os
import re
import shutil
import signal
import sys

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402,F401
from krv99test import CRASH_MARKERS, assert_no_crash, strip_escapes  # noqa: E402,F401
from krv99test.terminal import TIMEOUT, PtyRun  # noqa: E402,F401
from krv99test.web import Server as WebServer  # noqa: E402,F401

BIN = krv99test.program()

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
