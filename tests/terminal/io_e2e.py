"""Input and output at their edges: lines at and over the bound, piped and
typed; output that cannot be written; what verify echoes; NO_COLOR; keys of
a display whose secret was piped; keys typed ahead; spaces around a hidden
answer."""

import os
import re
import resource
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test.reference import bip39_words  # noqa: E402
from krv99test.terminal import WAIT, Job, normal_screen_text  # noqa: E402

SECRET = "correct horse battery"

BOUND = 64 * 1024
TOO_LONG = "Input line too long"
BIP39_12 = ["-m", "bip39", "-w", "12"]
WHITE, RESET = "\x1b[38;5;15m", "\x1b[0m"
VALID_12 = "abandon " * 11 + "about"


def limited_memory():
    # ulimit -v 1000000: an unbounded read ends in an allocation failure.
    # Not for AddressSanitizer's build, which needs more address space to
    # start; it reports any allocation failure itself.
    if not krv99test.address_sanitized():
        resource.setrlimit(resource.RLIMIT_AS, (1000000 * 1024, 1000000 * 1024))


def run(args, stdin=b"", stdout=subprocess.PIPE, preexec=None, env=None):
    full_env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    full_env.update(env or {})
    stdin_arg = stdin if not isinstance(stdin, bytes) else subprocess.PIPE
    proc = subprocess.Popen([krv99test.program(), *args], stdin=stdin_arg, stdout=stdout, stderr=subprocess.PIPE,
                            preexec_fn=preexec, env=full_env, start_new_session=True)
    out, err = proc.communicate(stdin if isinstance(stdin, bytes) else None, timeout=WAIT)
    return proc.returncode, (out or b"").decode("utf-8", "replace"), err.decode("utf-8", "replace")


def shown_words(output):
    return re.findall(re.escape(WHITE) + r"([a-z]+) *" + re.escape(RESET), output)


def plain_words(output):
    found = dict((int(n), w) for n, w in re.findall(r"(\d+)\. ([a-z]+)", output))
    return [found[i + 1] for i in range(len(found))]


def through_terminal(args, secret, passphrase="", last_keys="\r", batches=4, env=None):
    """Types `secret` and `passphrase` at the hidden prompts, Enter at every
    batch (`last_keys` at the last); (status, output, bytes typed that nobody
    read)."""
    job = Job(args, env=env)
    try:
        job.expect("Enter Master Secret: ")
        job.wait_echo(False)
        job.send(secret + "\r")
        if job.expect_any((TOO_LONG, "Passphrase: ")) != TOO_LONG:
            at = job.expect("Passphrase: ")
            job.wait_echo(False)
            job.send(passphrase + "\r")
            for b in range(batches):
                at = job.expect("> ", job.expect("Batch %d/" % (b + 1), at))
                job.send("\r" if b + 1 < batches else last_keys)
        status = job.finish()
        return status, job.output, job.type_ahead_pending()
    finally:
        job.close()


class InputBounds(unittest.TestCase):
    CASES = (  # name, the secret line, accepted
        ("exactly the bound", "s" * (BOUND - 1) + "x", True),
        ("one byte over", "s" * BOUND + "x", False),
        ("5000 bytes", ("long secret " * 420)[:5000], True),
    )

    def test_piped(self):
        for name, secret, accepted in self.CASES:
            with self.subTest(name):
                status, out, err = run(BIP39_12 + ["derive"], (secret + "\n\n").encode(), preexec=limited_memory)
                self.assertEqual(err, "")
                if accepted:
                    self.assertEqual(status, 0)
                    self.assertEqual(plain_words(out), bip39_words(secret, "", 12))
                else:
                    self.assertEqual(status, 1)
                    self.assertIn("❌ Input line too long: more than 65536 bytes - nothing was kept", out)
                    self.assertNotIn("YOUR MNEMONIC", out)

    def test_endless_line_from_dev_zero(self):
        for args in (BIP39_12 + ["derive"], ["verify"], ["generate"]):
            with self.subTest(args=args), open("/dev/zero", "rb") as zero:
                status, out, err = run(args, zero, preexec=limited_memory)
                self.assertEqual(status, 1, err)  # not 134: no abort
                self.assertIn(TOO_LONG, out)
                self.assertEqual(err, "")

    def test_typed_at_the_terminal(self):
        # Typed, the same secret gives the same words as piped, or the error:
        # the terminal's own limit of 4095 bytes a line plays no part.
        for name, secret, accepted in self.CASES:
            with self.subTest(name):
                status, out, _ = through_terminal(BIP39_12 + ["derive"], secret)
                if accepted:
                    self.assertEqual(status, 0)
                    self.assertEqual(shown_words(out), bip39_words(secret, "", 12))
                else:
                    self.assertEqual(status, 1)
                    self.assertIn(TOO_LONG, out)
                self.assertNotIn("ssss", out)  # nothing of it echoed

    def test_visible_line_cut_by_the_terminal_is_refused(self):
        job = Job(["verify"])
        try:
            job.expect("Enter mnemonic to verify: ")
            job.send("abandon " * 700 + "\r")  # 5600 bytes: the terminal keeps 4095
            self.assertEqual(job.finish(), 1)
            self.assertIn("❌ Input line too long: more than 4094 bytes - nothing was kept", job.output)
        finally:
            job.close()


class WriteFailures(unittest.TestCase):
    COMMANDS = (  # arguments, standard input
        (BIP39_12 + ["generate"], SECRET + "\n\n"),
        (BIP39_12 + ["derive"], SECRET + "\n\n"),
        (["verify"], VALID_12 + "\n"),
        (["validate"], ""),  # ends at the first failed write, not after the whole self-test
        (["help"], ""),
        (["--help"], ""),
    )

    def test_full_disk_and_closed_pipe(self):
        for target in ("/dev/full", "closed pipe"):
            for args, stdin in self.COMMANDS:
                with self.subTest(target=target, args=args):
                    if target == "/dev/full":
                        with open("/dev/full", "wb") as full:
                            status, _, err = run(args, stdin.encode(), stdout=full)
                        reason = "No space left on device"
                    else:
                        r, w = os.pipe()
                        os.close(r)
                        status, _, err = run(args, stdin.encode(), stdout=w)
                        os.close(w)
                        reason = "Broken pipe"
                    self.assertEqual(status, 1)
                    self.assertEqual(err, "❌ Could not write the output: %s\n" % reason)

    def test_the_failure_line_is_never_lost(self):
        # The failed write also wakes the signal thread, which reports it and
        # ends the process while main reports it too: one of them writing
        # the line must not be cut off by the other's exit (a race once lost
        # in about 150 runs).
        lost = 0
        for _ in range(200):
            with open("/dev/full", "wb") as full:
                status, _, err = run(["help"], stdout=full)
            self.assertEqual(status, 1)
            lost += err != "❌ Could not write the output: No space left on device\n"
        self.assertEqual(lost, 0)

    def test_validate_stops_once_its_reader_is_gone(self):
        # The reader takes the first lines and leaves after the heading was
        # written whole: the self-test ends before its next derivation, not an
        # hour later at its next write.
        proc = subprocess.run(["/bin/bash", "-c",
                               '"$0" validate | { head -c 100 >/dev/null; sleep 1; }; echo "${PIPESTATUS[0]}"',
                               krv99test.program()], capture_output=True, timeout=WAIT, start_new_session=True,
                              env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
        self.assertEqual(proc.stdout, b"1\n")
        self.assertIn("❌ Could not write the output: Broken pipe\n", proc.stderr.decode())


class VerifyEcho(unittest.TestCase):
    def test_invalid_words_shown_with_control_characters_escaped(self):
        cases = (  # a typed word, as the message shows it
            ("yel\x1b]0;PWNED\x07low", "yel\\x1b]0;PWNED\\x07low"),
            ("nu\x00ll", "nu\\x00ll"),
            ("c1\u009b31m", "c1\\u009b31m"),
            ("bad\xffbyte", "bad\\xffbyte"),
            ("Zebraa", "Zebraa"),      # plain words exactly as typed
            ("日本", "日本"),
        )
        for typed, shown in cases:
            with self.subTest(shown=shown):
                line = ("abandon " * 5 + typed + " abandon" * 6 + "\n").encode()
                if "\xff" in typed:
                    line = line.replace("\xff".encode(), b"\xff")
                status, out, _ = run(["verify"], line)
                self.assertEqual(status, 1)
                self.assertIn("❌ Invalid words: 6:%s\n" % shown, out)
                self.assertNotIn("\x1b", out)
                self.assertNotIn("\x00", out)


class TerminalConventions(unittest.TestCase):
    def test_no_color_takes_the_colour_alone(self):
        cleared = "✅ Screen cleared - memory zeroed"
        cases = (  # environment, colour, alternate screen, closing line
            ({"NO_COLOR": "1"}, False, True, cleared),
            ({"NO_COLOR": ""}, True, True, cleared),
            ({"TERM": "dumb"}, False, False, "⚠️  This terminal cannot clear the screen (TERM=dumb) - the words may "
                                             "still be in its scrollback; memory zeroed"),
        )
        for env, colour, alternate, closing in cases:
            with self.subTest(env=env):
                status, out, _ = through_terminal(BIP39_12 + ["derive"], SECRET, env=env)
                self.assertEqual(status, 0)
                self.assertEqual("\x1b[38;5;" in out, colour)
                self.assertEqual("\x1b[?1049h" in out, alternate)
                self.assertEqual("\x1b" in out, alternate)
                words = shown_words(out) if colour else plain_words(out)
                self.assertEqual(words, bip39_words(SECRET, "", 12))
                self.assertIn(closing, out)
                if alternate:  # no word reaches the normal screen's scrollback
                    self.assertNotIn(words[0], normal_screen_text(out))
                else:
                    self.assertNotIn(cleared, out)

    def test_piped_secret_keys_from_the_terminal(self):
        with tempfile.NamedTemporaryFile("w", prefix="krv99-stdin-") as f:
            f.write(SECRET + "\n\n")
            f.flush()
            job = Job(BIP39_12 + ["derive"], stdin_path=f.name)
            try:
                job.expect("> ", job.expect("Batch 1/4"))
                job.pump_for(0.5)
                self.assertNotIn("Batch 2/4", job.output)  # the pipe's end is no Enter
                at = 0
                for b in range(4):
                    at = job.expect("> ", job.expect("Batch %d/4" % (b + 1), at))
                    job.send("\r")
                self.assertEqual(job.finish(), 0)
                self.assertEqual(shown_words(job.output), bip39_words(SECRET, "", 12))
            finally:
                job.close()
        # With no terminal at all the display passes at once, as before.
        status, out, _ = run(BIP39_12 + ["derive"], (SECRET + "\n\n").encode())
        self.assertEqual((status, plain_words(out)), (0, bip39_words(SECRET, "", 12)))

    def test_keys_typed_ahead_do_not_reach_the_shell(self):
        # One Enter too many at the last batch, and a command typed ahead.
        status, _, pending = through_terminal(BIP39_12 + ["derive"], SECRET, last_keys="\rls -l\r")
        self.assertEqual((status, pending), (0, 0))

    def test_spaces_around_a_hidden_answer(self):
        note = "⚠️  It begins or ends with spaces: they are part of it - type them the same way every time"
        cases = (  # secret, passphrase, notes expected
            ("  " + SECRET, "", 1),
            (SECRET, "pass ", 1),
            (SECRET + " ", " pass", 2),
            (SECRET, "pass", 0),
        )
        for secret, passphrase, notes in cases:
            with self.subTest(secret=secret, passphrase=passphrase):
                status, out, _ = through_terminal(BIP39_12 + ["derive"], secret, passphrase)
                self.assertEqual(status, 0)
                self.assertEqual(out.count(note), notes)
                # The spaces stay part of the answer: the words are those of the untrimmed texts.
                self.assertEqual(shown_words(out), bip39_words(secret, passphrase, 12))


if __name__ == "__main__":
    unittest.main(verbosity=2)
