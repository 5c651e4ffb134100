"""The built program's "validate" command, stopped early (the full run takes
hours): the opening lines, the live status line at a terminal and its absence
when output is redirected, and Ctrl+C / SIGTERM ending the run through the
interrupt handler without a derivation failure; a derivation that fails (no
memory for Argon2id) ends the run with status 1."""

import os
import resource
import select
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test.terminal import PtyRun  # noqa: E402

BIN = krv99test.program()
CYAN, YELLOW, BLUE, RESET = "\x1b[38;5;51m", "\x1b[38;5;226m", "\x1b[38;5;39m", "\x1b[0m"
OPENING = ("\n📊 WORD DISTRIBUTION VALIDATION\n" + "═" * 60 + "\n\n"
           "This test generates 10,000 mnemonics (270,000 words)\n"
           "and analyzes the statistical distribution.\n"
           "Generating test data...\n")


class AtATerminal(unittest.TestCase):
    def test_status_line_moves_and_ctrl_c_ends_the_run(self):
        with PtyRun(["validate"], term="xterm-256color", timeout=120) as run:
            run.expect_exact(BLUE + "Generating test data...\r\n" + RESET)  # the pty maps \n to \r\n
            run.expect_exact("\r🔐 0/10000 · starting...\x1b[K")
            # After the first derivation: done count, rate and time left (under
            # an hour on a fast machine, hours under load).
            run.expect(r"\r🔐 1/10000 · \d+\.\d\d per second · about (\d+h \d\dm|\d+m \d\ds) left\x1b\[K")
            shown = len(run.output)
            run.sendintr()
            status, out = run.finish(120)
        self.assertEqual(status, 1)
        rest = out[shown:]
        self.assertIn("^C", rest)
        self.assertIn("Interrupted - memory zeroed", rest)
        self.assertNotIn("Derivation failed", rest)
        self.assertNotIn("RESULTS", rest)


class Redirected(unittest.TestCase):
    def test_no_status_line_and_sigterm_ends_the_run(self):
        p = subprocess.Popen([BIN, "validate"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env={**os.environ, "TERM": "xterm-256color"})
        out = b""
        deadline = time.monotonic() + 120
        while OPENING.encode() not in out and time.monotonic() < deadline:
            ready, _, _ = select.select([p.stdout], [], [], 1)
            if ready:
                chunk = os.read(p.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk
        self.assertEqual(out.decode("utf-8"), OPENING)
        time.sleep(2)  # let a derivation or two finish: they must not print anything
        p.send_signal(signal.SIGTERM)
        rest, err = p.communicate(timeout=120)
        text = (out + rest).decode("utf-8")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(err, b"")
        self.assertTrue(text.startswith(OPENING), text)
        self.assertNotIn("\x1b", text)
        self.assertNotIn("🔐", text)
        self.assertNotIn("Derivation failed", text)
        self.assertIn("Interrupted - memory zeroed", text)



class DerivationFails(unittest.TestCase):
    # A sanitizer's shadow memory needs more address space than the cap
    # leaves; the unit tests check the status with an injected failing engine.
    @unittest.skipIf(krv99test.address_sanitized(), "an address-space cap stops AddressSanitizer before main")
    def test_failure_is_reported_with_status_1(self):
        def limited_memory():
            # Room for the program, not for Argon2id's 256 MiB.
            resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))

        p = subprocess.run([BIN, "validate"], stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                           preexec_fn=limited_memory, env={**os.environ, "TERM": "dumb"})
        text = p.stdout.decode("utf-8")
        self.assertEqual(p.returncode, 1, text)
        self.assertTrue(text.startswith(OPENING + "❌ Derivation failed: "), text)
        self.assertNotIn("RESULTS", text)


if __name__ == "__main__":
    unittest.main()
