"""The web service's sandbox: once started it opens no file, runs no program
and makes no connection (the test build's probe makes it try), every thread
is filtered, it goes on serving after a refusal, and on a kernel that lacks
a part the banner says which while the service still serves. The command
line's derivations are confined the same way before Argon2id runs."""

import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test import web as webtest  # noqa: E402
from krv99test.terminal import PtyRun  # noqa: E402

BIP39 = {"secret": "correct horse 1", "passphrase": "", "mode": 1, "wordCount": 12}
PROBE_RE = re.compile(rb"probe:(?: \w+=[\w ]+?)+\n")
PROBED_CALLS = ["openat", "execve", "socket", "connect", "fork"]


def proc_status(pid, task=None):
    """Seccomp and NoNewPrivs of a process (or one of its threads)."""
    path = f"/proc/{pid}/task/{task}/status" if task else f"/proc/{pid}/status"
    with open(path) as f:
        fields = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
    return fields["Seccomp"].strip(), fields["NoNewPrivs"].strip()


def start(**kwargs):
    port = webtest.free_port()
    return webtest.Server(["--listen", f"127.0.0.1:{port}"], port=port, **kwargs)


class Confined(unittest.TestCase):
    def setUp(self):
        self.server = start()
        self.addCleanup(self.server.stop)

    def assert_serves(self):
        status, reply = self.server.generate(BIP39)
        self.assertEqual(status, 200, reply)
        self.assertTrue(reply["success"], reply)

    def test_banner_says_sandboxed(self):
        self.assertIn(webtest.confinement_line(), self.server.stdout)

    def test_every_thread_filtered_without_new_privileges(self):
        # The threads alive at the confinement (the browser opener's waiter,
        # its opener kept running) and those started after it (one serving a
        # request whose body is still on its way).
        opener_dir = tempfile.mkdtemp(prefix="krv99-opener-")
        self.addCleanup(shutil.rmtree, opener_dir, ignore_errors=True)
        with open(os.path.join(opener_dir, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexec /bin/sleep 30\n")
        os.chmod(os.path.join(opener_dir, "xdg-open"), 0o755)
        server = start(path_dir=opener_dir)
        self.addCleanup(server.stop)
        self.addCleanup(self.end_children, server.pid)
        slow = socket.create_connection((server.host, server.port), timeout=30)
        self.addCleanup(slow.close)
        slow.sendall(f"POST /api/generate?token={server.token} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{".encode())
        tasks = []
        deadline = time.monotonic() + webtest.STARTUP_LIMIT
        while len(tasks) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
            tasks = [os.path.basename(t) for t in glob.glob(f"/proc/{server.pid}/task/*")]
        # main, the opener's waiter, the request's (and a sanitizer's own)
        self.assertGreaterEqual(len(tasks), 3)
        self.assertEqual(proc_status(server.pid), ("2", "1"))
        for task in tasks:
            with self.subTest(thread=task):
                self.assertEqual(proc_status(server.pid, task), ("2", "1"))

    @staticmethod
    def end_children(pid):
        for children in glob.glob(f"/proc/{pid}/task/*/children"):
            try:
                with open(children) as f:
                    for child in f.read().split():
                        os.kill(int(child), signal.SIGKILL)
            except (FileNotFoundError, ProcessLookupError):
                pass  # the thread or the child ended meanwhile

    @unittest.skipUnless(os.environ.get("KRV99_TEST_HOOKS") == "1", "the probe is in test-hook builds only")
    def test_probe_refused_and_service_goes_on(self):
        self.assert_serves()
        self.server.refusal_expected = True
        self.server.proc.send_signal(signal.SIGUSR2)
        line = self.read_probe_line()
        outcomes = dict(item.split("=", 1) for item in line.decode().split()[1:])
        self.assertEqual(outcomes, {call: "EPERM" for call in PROBED_CALLS})
        # The next requests are answered as before.
        self.assert_serves()
        self.assert_serves()
        _, _, err = self.server.stop()
        # One line for the first refusal (openat's number), none for the rest.
        self.assertEqual(err.count(webtest.SANDBOX_REFUSAL), 1, err)
        self.assertRegex(err, r"Sandbox: system call \d+ refused \(EPERM\); later refusals are not reported\n")

    def read_probe_line(self):
        out = b""
        deadline = time.monotonic() + webtest.STARTUP_LIMIT
        while not PROBE_RE.search(out):
            self.assertLess(time.monotonic(), deadline, out)
            chunk = self.server.proc.stdout.read1(4096)
            self.assertTrue(chunk, "the service ended: " + out.decode(errors="replace"))
            out += chunk
        return PROBE_RE.search(out).group(0)


class KernelLacks(unittest.TestCase):
    """The service on a kernel without Landlock, without seccomp filters or
    without both (simulated: those calls fail as such a kernel fails them):
    it starts, says in one line what it could not confine, and serves."""

    CASES = [
        ("landlock", webtest.NO_LANDLOCK),
        ("seccomp", webtest.NO_SECCOMP),
        ("both", webtest.NOT_SANDBOXED),
    ]

    def test_banner_names_what_is_missing_and_service_serves(self):
        for withheld, line in self.CASES:
            with self.subTest(withheld=withheld):
                server = start(command=[os.environ["WITHHOLD_CONFINEMENT"], withheld])
                self.addCleanup(server.stop)
                self.assertIn(line, server.stdout)
                self.assertEqual(sum(text in server.stdout for text in (
                    webtest.NO_LANDLOCK, webtest.NO_SECCOMP, webtest.NOT_SANDBOXED, "Sandboxed:")), 1)
                status, reply = server.generate(BIP39)
                self.assertEqual(status, 200, reply)
                server.stop()


class CommandLine(unittest.TestCase):
    def test_derive_confined_while_the_words_are_shown(self):
        # At the display's first batch the derivation is done: the process
        # is filtered, and the terminal still works (keys read, screen
        # restored, the closing lines written).
        with PtyRun(["-m", "bip39", "-w", "12", "derive"], timeout=60) as run:
            run.expect_exact("Enter Master Secret")
            run.type_hidden("correct horse 1\r")
            run.expect_exact("Passphrase:")
            run.type_hidden("\r")
            run.expect_exact("Press ENTER")
            self.assertEqual(proc_status(run.pid), ("2", "1"))
            # Enter at each batch's key prompt, until the closing lines.
            while run.term.expect_exact(["> ", "Done. Memory zeroed."]) == 0:
                run.send("\r")
            status, output = run.finish()
            self.assertEqual(status, 0)
            self.assertNotIn(webtest.SANDBOX_REFUSAL, output)
            self.assertTrue(run.attributes_restored())

    def test_piped_run_confined_and_complete(self):
        # Piped input, words on a pipe: nothing the confinement refuses
        # (the refusal line would show on standard error).
        for args in (["-m", "bip39", "-w", "12", "derive"], ["-w", "9", "derive"]):
            with self.subTest(args=args):
                done = subprocess.run([krv99test.program()] + args, input=b"correct horse 1\n\n",
                                      capture_output=True, timeout=300)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(b"Done. Memory zeroed.", done.stdout)
                self.assertNotIn(webtest.SANDBOX_REFUSAL.encode(), done.stderr + done.stdout)


if __name__ == "__main__":
    unittest.main()
