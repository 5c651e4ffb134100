"""Terminal faults: Ctrl+C and SIGTERM in every phase of a command, the end
of input at every prompt, and standard output closed early. Every case ends
with the terminal's attributes as they were before the program started,
the expected status, no core file and no sanitizer report."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BIN, CRASH_MARKERS, SIGNALS, PtyRun, assert_no_crash, strip_escapes  # noqa: E402

SECRET = "correct horse battery"
INTERRUPTED = "Interrupted - memory zeroed"
RESTORED = "Terminal restored"
RED_MARK = "\x1b[38;5;196m^C\x1b[0m"  # the handler's own mark, not the terminal's echo


def reach_secret_prompt(run):
    run.expect("Enter Master Secret")


def reach_hidden_read(run):
    run.expect("Enter Master Secret")
    run.type_hidden("half-typed secr")  # no line end: the hidden read is still waiting


def reach_derivation(run):
    run.expect("Enter Master Secret")
    run.type_hidden(SECRET + "\r")
    run.expect("Passphrase: ")
    run.type_hidden("\r")
    run.expect("Deriving KRV-99 mnemonic")


def reach_batch(run):
    # BIP-39: the batches are the subject, not the engine.
    run.expect("Enter Master Secret")
    run.type_hidden(SECRET + "\r")
    run.expect("Passphrase: ")
    run.type_hidden("\r")
    run.expect(r"Batch 1/4")


def reach_word_count_prompt(run):
    run.expect("Mnemonic length")


def reach_verify_prompt(run):
    run.expect("Enter mnemonic to verify")


def reach_validate(run):
    run.expect("Generating test data")


# (phase, arguments, how to get there). The derivation case stretches for
# minutes, so the signal always lands while the key is being derived.
PHASES = [
    ("before the secret", ["generate"], reach_word_count_prompt),
    ("at the secret prompt", ["derive"], reach_secret_prompt),
    ("during the hidden read", ["derive"], reach_hidden_read),
    ("during derivation", ["--stretch", "2000000000", "derive"], reach_derivation),
    ("during a batch", ["-m", "bip39", "-w", "12", "derive"], reach_batch),
    ("at the verify prompt", ["verify"], reach_verify_prompt),
    ("during validate", ["validate"], reach_validate),
]


class Interrupts(unittest.TestCase):
    def test_every_phase_every_signal(self):
        for phase, args, reach in PHASES:
            for how, signo in SIGNALS:
                with self.subTest(phase=phase, signal=how):
                    run = PtyRun(args)
                    try:
                        reach(run)
                        if signo is None:
                            run.send("\x03")
                        else:
                            run.signal(signo)
                        status, out = run.finish()
                        assert_no_crash(self, status, out, 1)
                        plain = strip_escapes(out)
                        self.assertIn(INTERRUPTED, plain)
                        self.assertIn(RESTORED, plain)
                        self.assertEqual(plain.count(INTERRUPTED), 1)
                        self.assertTrue(run.attributes_restored(), phase)
                        self.assertEqual(run.core_files(), [])
                        if phase == "during a batch":
                            # The alternate screen was left before the messages.
                            self.assertLess(out.rindex("\x1b[?1049l"), out.index(INTERRUPTED))
                        self.assertNotIn(SECRET, out)
                    finally:
                        run.close()

    def test_repeated_ctrl_c_reports_once(self):
        # At the hidden read, and while the key is being derived: one mark,
        # one message, no derivation failure reported, no mnemonic shown.
        for phase, args, reach, keys in [("hidden read", ["derive"], reach_hidden_read, "\x03\x03\x03"),
                                         ("derivation", ["--stretch", "2000000000", "derive"], reach_derivation,
                                          "\x03\x03")]:
            with self.subTest(phase=phase):
                run = PtyRun(args)
                try:
                    reach(run)
                    run.send(keys)
                    status, out = run.finish()
                    assert_no_crash(self, status, out, 1)
                    self.assertEqual(strip_escapes(out).count(INTERRUPTED), 1)
                    self.assertEqual(out.count(RED_MARK), 1)
                    self.assertNotIn("Failed to derive", out)
                    self.assertNotIn("YOUR MNEMONIC", out)
                    self.assertTrue(run.attributes_restored())
                finally:
                    run.close()


class EndOfInput(unittest.TestCase):
    """Ctrl+D at a prompt of a terminal, and standard input at its end."""

    def test_end_of_input_at_the_hidden_prompts(self):
        # At the Master Secret prompt: an empty secret, refused. No visible
        # read may follow, or the next thing typed, the secret, would show.
        for args in (["derive"], ["-w", "9", "generate"]):
            with self.subTest(args=args):
                run = PtyRun(args)
                try:
                    run.expect("Master Secret")
                    run.type_hidden("\x04")
                    run.expect("secret must be at least 8 characters")
                    status, out = run.finish()
                    assert_no_crash(self, status, out, 1)
                    self.assertTrue(run.attributes_restored())
                finally:
                    run.close()

    def test_end_of_input_at_every_later_prompt(self):
        # Word count: the default; passphrase: none; each batch: as Enter.
        run = PtyRun(["-m", "bip39", "generate"])
        try:
            run.expect("Mnemonic length")
            run.send("\x04")
            run.secret_twice(SECRET)
            run.expect("Passphrase: ")
            run.type_hidden("\x04")
            for batch in range(1, 9):
                run.expect(r"Batch %d/8" % batch)
                run.expect("> ")
                run.send("\x04")
            status, out = run.finish()
            assert_no_crash(self, status, out, 0)
            self.assertIn("Done. Memory zeroed.", out)
            self.assertNotIn("You used a passphrase", out)
            self.assertTrue(run.attributes_restored())
        finally:
            run.close()

    def test_end_of_input_at_the_verify_prompt(self):
        run = PtyRun(["verify"])
        try:
            run.expect("Enter mnemonic to verify")
            run.send("\x04")
            status, out = run.finish()
            assert_no_crash(self, status, out, 1)
            self.assertIn("Invalid word count: 0", out)
            self.assertTrue(run.attributes_restored())
        finally:
            run.close()

    def test_standard_input_at_its_end(self):
        cases = [
            (["generate"], 1, "secret must be at least 8 characters"),
            (["-m", "bip39", "derive"], 1, "secret must be at least 8 characters"),
            (["verify"], 1, "Invalid word count: 0"),
        ]
        for args, want, text in cases:
            with self.subTest(args=args):
                p = subprocess.run([BIN, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                out = p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")
                assert_no_crash(self, p.returncode, out, want)
                self.assertIn(text, out)

    def test_input_ending_after_the_secret(self):
        # Passphrase and every batch meet the end of input: all pass at once.
        p = subprocess.run([BIN, "-m", "bip39", "-w", "12", "derive"], input=(SECRET + "\n").encode(),
                           capture_output=True, timeout=60)
        out = p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")
        assert_no_crash(self, p.returncode, out, 0)
        self.assertIn("Batch 4/4", out)
        self.assertIn("Done. Memory zeroed.", out)


class OutputClosedEarly(unittest.TestCase):
    SIGPIPE_OR_DONE = (0, -signal.SIGPIPE)

    def test_help_into_head(self):
        # What a shell does: head leaves after one line; the program either
        # finished first or reports the broken pipe and exits with status 1.
        p = subprocess.run(["/bin/bash", "-c", '"$0" help | head -1; echo "krv99=${PIPESTATUS[0]}"', BIN],
                           capture_output=True, timeout=60)
        out = p.stdout.decode("utf-8", "replace")
        self.assertRegex(out, r"krv99=(0|1)\n$")
        self.assertEqual(out.count("\n"), 2, out)  # head's line and ours
        self.assertNotRegex(p.stderr.decode("utf-8", "replace"), CRASH_MARKERS)

    def test_reader_gone_before_the_first_write(self):
        for args in (["help"], ["--help"], ["verify"], ["validate"]):
            with self.subTest(args=args):
                r, w = os.pipe()
                os.close(r)
                p = subprocess.Popen([BIN, *args], stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE)
                os.close(w)
                _, err = p.communicate(timeout=60)
                err = err.decode("utf-8", "replace")
                self.assertIn(p.returncode, self.SIGPIPE_OR_DONE + (1,), err)
                self.assertNotRegex(err, CRASH_MARKERS)

    def test_standard_output_closed(self):
        # Writes fail with EBADF: the verdict never arrives, which is no success.
        mnemonic = " ".join(["abandon"] * 11 + ["about"])
        p = subprocess.run([BIN, "verify"], input=(mnemonic + "\n").encode(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=60, preexec_fn=lambda: os.close(1))
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(p.stderr, "❌ Could not write the output: Bad file descriptor\n".encode())
        self.assertNotRegex(p.stderr.decode("utf-8", "replace"), CRASH_MARKERS)

    def test_terminal_input_output_to_a_closed_pipe(self):
        # Standard input stays the terminal: whatever ends the program, the
        # terminal is left as it was.
        r, w = os.pipe()
        os.close(r)
        run = PtyRun(["derive"], stdout=w)
        os.close(w)
        try:
            status, out = run.finish()
            self.assertIn(status, self.SIGPIPE_OR_DONE + (1,), out)
            self.assertTrue(run.attributes_restored())
            self.assertEqual(run.core_files(), [])
        finally:
            run.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
