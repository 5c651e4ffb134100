"""Secrets out of reach of other processes and of the disk: a running krv99
is not dumpable and may write no core file, at a prompt and as a web server;
every copy of the secret, the passphrase and the mnemonic sits in memory that
is locked and left out of core dumps, and so does the Argon2id memory; after
a web request none of them is left anywhere in the server's memory. The
program is linked to bind every symbol at start (no lazy binding, whose first
call of a library function saves the vector registers to the stack) and to
seal its relocated tables read-only."""

import os
import re
import resource
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import PtyRun, WebServer  # noqa: E402
from krv99test.reference import krv99_words  # noqa: E402

SECRET = "Tr0ub4dor&3 hardening"
PASSPHRASE = "passphrase of the hardening test"
ARGON2_BYTES = 256 << 20


class Runner:
    """Starts the program as an unprivileged user when the test runs as root,
    so that whether it is dumpable shows in /proc."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="krv99-bin-")
        if harness.can_switch_user():
            self.binary = harness.binary_for_other_user(self.tmp.name)
            self.preexec = harness.drop_privileges
        else:
            self.binary, self.preexec = harness.BIN, None

    def close(self):
        self.tmp.cleanup()


class BoundAtStart(unittest.TestCase):
    def test_now_and_relro(self):
        dynamic = subprocess.run(["readelf", "--dynamic", harness.BIN], capture_output=True, text=True,
                                 check=True).stdout
        self.assertRegex(dynamic, r"\(FLAGS\)\s.*\bBIND_NOW\b")
        self.assertRegex(dynamic, r"\(FLAGS_1\)\s.*\bNOW\b")
        headers = subprocess.run(["readelf", "--program-headers", harness.BIN], capture_output=True, text=True,
                                 check=True).stdout
        self.assertIn("GNU_RELRO", headers)


class NotDumpable(unittest.TestCase):
    def setUp(self):
        self.runner = Runner()
        self.addCleanup(self.runner.close)

    def assertHardened(self, pid):
        self.assertEqual(harness.core_limit(pid), ("0", "0"))
        if harness.process_uid(pid) != 0:
            self.assertFalse(harness.dumpable(pid))

    def test_at_the_secret_prompt(self):
        run = PtyRun(["derive"], preexec=self.runner.preexec, binary=self.runner.binary)
        try:
            run.expect("Enter Master Secret")
            self.assertHardened(run.pid)
            run.send("\x03")
            status, _ = run.finish()
            self.assertEqual(status, 1)
        finally:
            run.close()

    def test_web_server(self):
        server = WebServer(program=self.runner.binary, preexec=self.runner.preexec)
        try:
            server.wait_listening()
            self.assertHardened(server.pid)
        finally:
            server.stop()


@unittest.skipUnless(harness.can_switch_user(), "reading another process's memory needs root")
class SecretsInMemory(unittest.TestCase):
    def assertOnlyInProtectedMemory(self, pid, needles, must_find):
        hits = harness.find_in_memory(pid, needles)
        for needle, m in hits:
            self.assertIn("dd", m.flags, "%r in dumpable memory %x-%x %s" % (needle, m.start, m.end, m.name))
            if not harness.sanitized():  # their runtimes turn mlock into a no-op
                self.assertIn("lo", m.flags, "%r in memory that may be swapped %x-%x" % (needle, m.start, m.end))
        found = {n for n, _ in hits}
        for n in must_find:
            self.assertIn(n, found, "the scan did not find %r at all" % n)

    def test_terminal_flow(self):
        run = PtyRun(["-w", "9", "derive"])
        try:
            run.expect("Enter Master Secret")
            run.type_hidden(SECRET + "\r")
            run.expect("Passphrase: ")
            self.assertOnlyInProtectedMemory(run.pid, [SECRET.encode()], [SECRET.encode()])

            run.type_hidden(PASSPHRASE + "\r")
            run.expect("Deriving KRV-99")
            # The Argon2id memory exists for about a second: look until the
            # first batch shows.
            argon2 = None
            while argon2 is None and "Batch 1/3" not in run.output:
                argon2 = next((m for m in harness.mappings(run.pid)
                               if ARGON2_BYTES <= m.size <= ARGON2_BYTES + (4 << 20) and "wr" in m.flags), None)
                try:
                    run.term.expect("Batch 1/3", timeout=0.01)
                    run.output += run.term.before + run.term.after
                except harness.TIMEOUT:
                    pass
            self.assertIsNotNone(argon2, "no Argon2id memory seen")
            self.assertIn("dd", argon2.flags)
            if not harness.sanitized():  # their runtimes turn mlock into a no-op
                # Root may lock any amount: the whole working memory is locked.
                self.assertIn("lo", argon2.flags, "the Argon2id memory may be swapped")
                self.assertGreaterEqual(harness.status_kib(run.pid, "VmLck"), ARGON2_BYTES >> 10)

            if "Batch 1/3" not in run.output:
                run.expect("Batch 1/3")
            run.expect("> ")
            words = re.findall(r"\b[1-3]\. (?:\x1b\[[0-9;]*m)*([a-z]+)", harness.strip_escapes(run.output))
            self.assertEqual(len(words), 3, run.output[-1500:])
            shown = " ".join(words).encode()
            self.assertOnlyInProtectedMemory(run.pid, [SECRET.encode(), PASSPHRASE.encode(), shown],
                                             [SECRET.encode(), shown])
            run.send("\x03")
            status, _ = run.finish()
            self.assertEqual(status, 1)
        finally:
            run.close()

    def test_low_lock_limit_derives_unlocked(self):
        # Without CAP_IPC_LOCK and with ulimit -l at 1 MiB the working memory
        # cannot be locked: the derivation still runs, with the same words.
        limit = 1 << 20
        command = ["setpriv", "--inh-caps=-ipc_lock", "--bounding-set=-ipc_lock", harness.BIN, "-w", "9", "derive"]
        with tempfile.TemporaryFile() as output:
            proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=output, stderr=subprocess.STDOUT,
                                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_MEMLOCK, (limit, limit)))
            proc.stdin.write((SECRET + "\n\n").encode())
            proc.stdin.close()
            locked = 0
            deadline = time.monotonic() + 120
            while proc.poll() is None and time.monotonic() < deadline:
                try:
                    locked = max(locked, harness.status_kib(proc.pid, "VmLck"))
                except (OSError, AssertionError):
                    pass  # it ended between the two looks
                time.sleep(0.02)
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            output.seek(0)
            out = output.read().decode()
        self.assertEqual(proc.returncode, 0, out[-800:])
        self.assertLessEqual(locked, limit >> 10)
        shown = {}
        for position, word in re.findall(r"(\d+)\. ([a-z]+) ", harness.strip_escapes(out)):
            shown.setdefault(int(position), word)
        self.assertEqual([shown[i] for i in sorted(shown)], krv99_words(SECRET, "", 9))

    def test_web_request_leaves_nothing_behind(self):
        server = WebServer()
        try:
            server.wait_listening()
            for mode, count in ((0, 9), (1, 12)):
                status, reply = server.generate({"secret": SECRET, "passphrase": PASSPHRASE, "mode": mode,
                                                 "wordCount": count})
                self.assertEqual(status, 200)
                self.assertTrue(reply["success"], reply)
                mnemonic = reply["result"].encode()
                words = mnemonic.split()
                hits = harness.find_in_memory(server.pid, [SECRET.encode(), PASSPHRASE.encode(), mnemonic,
                                                           b" ".join(words[:3])])
                self.assertEqual([(n, hex(m.start), m.name) for n, m in hits], [], "mode %d" % mode)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
