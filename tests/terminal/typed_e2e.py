"""What a user types at a terminal is what is derived: keys that do not edit
a hidden answer are refused, keys typed ahead of a prompt are dropped and
never reach the shell, and the words go where the user can see them."""

import os
import re
import struct
import sys
import termios
import fcntl
import hashlib
import unicodedata
import subprocess
import tempfile
import time
import resource
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test.reference import ENGLISH, bip39_words, krv99_words  # noqa: E402
from krv99test.terminal import ENTER_ALT, LEAVE_ALT, PtyRun  # noqa: E402

SECRET = "correct horse battery"
BIP39_12 = ["-m", "bip39", "-w", "12"]
WHITE, RESET = "\x1b[38;5;15m", "\x1b[0m"
REFUSED = "❌ Arrow keys and other control keys cannot edit a hidden answer - nothing of it was kept, type it again"
DROPPED = "⚠️  Keys typed before this prompt were shown on the screen and dropped - type the answer now"


def shown_words(output):
    return re.findall(re.escape(WHITE) + r"([a-z]+) *" + re.escape(RESET), output)


def pending_keys(run):
    """Bytes typed but read by nobody: the shell would get them."""
    return struct.unpack("i", fcntl.ioctl(run.slave, termios.FIONREAD, b"\0\0\0\0"))[0]


def read_text(path):
    with open(path) as f:
        return f.read()


def pass_batches(run, batches=4):
    for b in range(batches):
        run.expect(r"Batch %d/%d" % (b + 1, batches))
        run.expect_exact("> ")
        run.send("\r")


class HiddenKeys(unittest.TestCase):
    def test_arrow_key_refused_then_retyped(self):
        # Left, then y: the user meant "battery"; the secret that was typed
        # is neither that nor derived.
        with PtyRun(BIP39_12 + ["derive"]) as run:
            run.expect_exact("Enter Master Secret: ")
            run.type_hidden("correct horse batter\x1b[Dy\r")
            run.expect_exact(REFUSED)
            run.expect_exact("Enter Master Secret: ")
            run.type_hidden(SECRET + "\r")
            run.expect_exact("Passphrase: ")
            run.type_hidden("\r")
            pass_batches(run)
            status, out = run.finish()
            self.assertEqual(status, 0, out[-1500:])
            self.assertEqual(shown_words(out), bip39_words(SECRET, "", 12))
            self.assertEqual(out.count(REFUSED), 1)

    def test_bracketed_paste_keeps_the_pasted_text(self):
        with PtyRun(BIP39_12 + ["derive"]) as run:
            run.expect_exact("Enter Master Secret: ")
            run.type_hidden("\x1b[200~" + SECRET + "\x1b[201~\r")
            run.expect_exact("Passphrase: ")
            run.type_hidden("\x1b[200~pass\x1b[201~\r")
            pass_batches(run)
            status, out = run.finish()
            self.assertEqual(status, 0, out[-1500:])
            self.assertNotIn(REFUSED, out)
            self.assertEqual(shown_words(out), bip39_words(SECRET, "pass", 12))

    def test_piped_input_is_taken_as_it_is(self):
        # Scripts may rely on bytes a terminal would never send.
        secret = "correct\x1b[Dhorse"
        proc = subprocess.run([krv99test.program(), *BIP39_12, "derive"], input=(secret + "\n\n").encode(),
                              capture_output=True, timeout=120)
        self.assertEqual(proc.returncode, 0)
        out = proc.stdout.decode()
        found = dict((int(n), w) for n, w in re.findall(r"(\d+)\. ([a-z]+)", out))
        self.assertEqual([found[i + 1] for i in range(12)], bip39_words(secret, "", 12))


class TypeAhead(unittest.TestCase):
    def test_keys_typed_before_the_prompt_are_dropped(self):
        # Typed while the banner is still printing: echoed in clear, so not
        # taken as the secret.
        with PtyRun(BIP39_12 + ["derive"]) as run:
            run.send("typed ahead\r")
            run.expect_exact(DROPPED)
            run.type_hidden(SECRET + "\r")
            run.expect_exact("Passphrase: ")
            run.type_hidden("\r")
            pass_batches(run)
            status, out = run.finish()
            self.assertEqual(status, 0, out[-1500:])
            self.assertEqual(shown_words(out), bip39_words(SECRET, "", 12))

    def test_refusal_leaves_no_keys_for_the_shell(self):
        # The confirmation typed right after a refused secret, at each of the
        # three tries: dropped with the refused line, never left for the shell.
        with PtyRun(BIP39_12 + ["generate"]) as run:
            for _ in range(3):
                run.expect_exact("Master Secret: ")
                run.type_hidden("short\rshort\recho pwned\r")
            status, out = run.finish()
            self.assertEqual(status, 1)
            self.assertIn("❌ secret must be at least 8 characters", out)
            self.assertEqual(pending_keys(run), 0)
            self.assertNotIn("short", out)
            self.assertTrue(run.attributes_restored())


class WeakSecret(unittest.TestCase):
    QUESTION = "🔑 Use this weak Master Secret anyway? [y/N] "

    def test_weak_secret_used_only_when_the_user_says_so(self):
        # Declined: back to the secret's prompt, where Ctrl+D ends the run.
        for answer, status_wanted in (("", 1), ("n", 1), ("yess", 1), ("y", 0), ("yes", 0)):
            with self.subTest(answer=answer), PtyRun(BIP39_12 + ["generate"]) as run:
                run.secret_twice("password1")
                run.expect_exact("Weak Master Secret")
                run.expect_exact(self.QUESTION)
                run.send(answer + "\r")
                if status_wanted == 0:
                    run.expect_exact("Passphrase: ")
                    run.type_hidden("\r")
                    pass_batches(run)
                else:
                    run.expect_exact("❌ Weak Master Secret not used - type a stronger one")
                    run.expect_exact("Master Secret: ")
                    run.type_hidden("\x04")
                status, out = run.finish()
                self.assertEqual(status, status_wanted)
                if status_wanted == 0:
                    self.assertEqual(shown_words(out), bip39_words("password1", "", 12))
                else:
                    self.assertIn("❌ secret must be at least 8 characters", out)
                    self.assertNotIn("YOUR MNEMONIC", out)

    def test_strong_or_piped_secret_is_not_asked(self):
        proc = subprocess.run([krv99test.program(), *BIP39_12, "generate"], input=b"password1\n\n",
                              capture_output=True, timeout=120)
        self.assertEqual(proc.returncode, 0)
        self.assertIn("Weak Master Secret", proc.stdout.decode())
        self.assertNotIn("anyway?", proc.stdout.decode())


def nfkd_bytes(data):
    """NFKD of UTF-8 text; other bytes (here ASCII and lone Latin-1 bytes,
    which have no other form) as they are."""
    try:
        return unicodedata.normalize("NFKD", data.decode()).encode()
    except UnicodeDecodeError:
        return data


class Encoding(unittest.TestCase):
    NOTE = "⚠️  The %s is not valid UTF-8: the words depend on this terminal's encoding"

    def test_latin1_bytes_are_derived_as_they_are_and_warned_about(self):
        # The bytes of "café secret" and "über" in Latin-1; PBKDF2 over the
        # bytes as given (ASCII and lone bytes have no NFKD form to take).
        cases = (  # secret, passphrase, notes expected
            (b"caf\xe9 secret", b"", ("Master Secret",)),
            (b"plain secret", b"\xfcber", ("passphrase",)),
            (b"caf\xe9 secret", b"\xfcber", ("Master Secret", "passphrase")),
            ("café secret".encode(), "über".encode(), ()),
        )
        for secret, passphrase, notes in cases:
            with self.subTest(secret=secret, passphrase=passphrase):
                proc = subprocess.run([krv99test.program(), *BIP39_12, "derive"],
                                      input=secret + b"\n" + passphrase + b"\n", capture_output=True, timeout=120)
                self.assertEqual(proc.returncode, 0)
                out = proc.stdout.decode("utf-8", "replace")
                for what in ("Master Secret", "passphrase"):
                    self.assertEqual((self.NOTE % what) in out, what in notes)
                seed = hashlib.pbkdf2_hmac("sha512", nfkd_bytes(secret), b"mnemonic" + nfkd_bytes(passphrase), 2048)
                found = dict((int(n), w) for n, w in re.findall(r"(\d+)\. ([a-z]+)", out))
                self.assertEqual(" ".join(found[i + 1] for i in range(12)), ENGLISH.to_mnemonic(seed[:16]))


class WordCountAnswer(unittest.TestCase):
    def test_answer_that_is_not_plain_digits_is_said(self):
        # The answer is read as the number at its start, as it always was; the
        # count used is said when the answer held anything else.
        cases = (("12", 12, False), ("12abc", 12, True), ("+12", 12, True), ("12.0", 12, True),
                 ("abc", 24, True), ("", 24, False), ("\uff11\uff12", 12, False))  # fullwidth digits: NFKD
        for answer, count, noted in cases:
            with self.subTest(answer=answer):
                proc = subprocess.run([krv99test.program(), "-m", "bip39", "generate"],
                                      input=("%s\n%s\n\n" % (answer, SECRET)).encode(), capture_output=True,
                                      timeout=120)
                out = proc.stdout.decode()
                self.assertEqual(proc.returncode, 0, out[-500:])
                self.assertEqual("⚠️  Not plain decimal digits: %d words are used" % count in out, noted)
                self.assertIn("YOUR MNEMONIC (%d WORDS)" % count, out)


class Recipe(unittest.TestCase):
    def test_what_to_record_is_said_without_the_secrets(self):
        proc = subprocess.run([krv99test.program(), "-w", "9", "--stretch", "1", "--custom-salt", "pepper salt",
                               "-p", "pass phrase", "derive"], input=(SECRET + "\n").encode(), capture_output=True,
                              timeout=300)
        out = proc.stdout.decode()
        self.assertEqual(proc.returncode, 0)
        self.assertIn("\n📝 To derive these words again: the Master Secret, mode krv99, 9 words, stretch 1, the custom "
                      "salt, the passphrase\n", out)
        for secret in ("pepper", "pass phrase", SECRET):
            self.assertNotIn(secret, out)


class WhereTheWordsGo(unittest.TestCase):
    def test_output_to_a_file_is_said_before_the_secret(self):
        with tempfile.NamedTemporaryFile(prefix="krv99-words-") as words_file:
            with PtyRun(BIP39_12 + ["derive"], stdout=words_file) as run:
                run.expect_exact("⚠️  Standard output is a file: the prompts and the words go there, not to this "
                                 "screen.")
                run.type_hidden(SECRET + "\r")
                # Once the passphrase is asked: keys that come with the
                # secret's line end are dropped.
                deadline = time.monotonic() + 10
                while "Passphrase: " not in read_text(words_file.name):
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.05)
                run.type_hidden("\r")
                for b in range(4):  # Enter at each batch, once it stands in the file
                    deadline = time.monotonic() + 120
                    while "Batch %d/4" % (b + 1) not in read_text(words_file.name):
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.05)
                    run.send("\r")
                status, out = run.finish()
                self.assertEqual(status, 0)
            written = read_text(words_file.name)
            found = dict((int(n), w) for n, w in re.findall(r"(\d+)\. ([a-z]+)", written))
            self.assertEqual([found[i + 1] for i in range(12)], bip39_words(SECRET, "", 12))
            self.assertNotIn(bip39_words(SECRET, "", 12)[0], out)  # none of them on the screen

    def test_closed_standard_input_says_there_is_no_input(self):
        cases = (  # arguments, status
            (BIP39_12 + ["derive"], 1),
            (BIP39_12 + ["generate"], 1),
            (["derive"], 1),
            (["verify"], 1),
            (["help"], 0),
        )
        for args, want in cases:
            with self.subTest(args=args):
                proc = subprocess.run([krv99test.program(), *args], capture_output=True, timeout=60,
                                      preexec_fn=lambda: os.close(0))
                out = proc.stdout.decode()
                self.assertEqual(proc.returncode, want)
                self.assertEqual("❌ No input: standard input is closed - nothing was read or derived" in out,
                                 want == 1)
                self.assertNotIn("at least 8 characters", out)


def low_process_limit(limit):
    """For the child: an unprivileged user of its own (no other process
    counts against its limit) with at most `limit` processes and threads."""
    uid = 40000 + os.getpid() % 20000

    def apply():
        resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
        os.setgid(uid)
        os.setuid(uid)
    return apply


def low_limit_env():
    """LeakSanitizer's exit check runs in a thread of its own, which the
    process limit forbids: a sanitized build would fail its exit for that
    alone."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return {"ASAN_OPTIONS": (options + ":detect_leaks=0").lstrip(":")}


@unittest.skipUnless(os.geteuid() == 0, "needs root to become an unprivileged user")
class NoAbort(unittest.TestCase):
    def derive(self, args, limit, secret=SECRET):
        run = PtyRun(args + ["derive"], preexec=low_process_limit(limit), env=low_limit_env(), timeout=300)
        self.addCleanup(run.close)
        run.expect_exact("Enter Master Secret: ")
        run.type_hidden(secret + "\r")
        run.expect_exact("Passphrase: ")
        run.type_hidden("\r")
        return run

    def test_too_few_threads_for_everything_still_derives(self):
        # Three: the main thread, the signal thread and the key reader; the
        # countdown and the Argon2id lanes' threads cannot start. The words do
        # not depend on how many threads fill the lanes.
        for args, words in ((BIP39_12, bip39_words(SECRET, "", 12)), (["-w", "9"], krv99_words(SECRET, "", 9))):
            with self.subTest(args=args):
                run = self.derive(args, 3)
                pass_batches(run, len(words) // 3)
                status, out = run.finish(300)
                krv99test.assert_no_crash(self, status, out, 0)
                self.assertEqual(shown_words(out), words)

    def test_strength_that_cannot_be_estimated_is_said(self):
        # No process left for the estimate (nor, later, for the display's key reader).
        run = PtyRun(BIP39_12 + ["generate"], preexec=low_process_limit(2), env=low_limit_env(),
                     timeout=120)
        self.addCleanup(run.close)
        run.secret_twice("password1")
        run.expect_exact("⚠️  The strength of this Master Secret could not be estimated")
        run.expect_exact("Passphrase: ")
        run.type_hidden("\r")
        status, out = run.finish(120)
        krv99test.assert_no_crash(self, status, out, 1)
        self.assertNotIn("anyway?", out)

    def test_no_thread_for_the_keys_ends_clearly(self):
        run = self.derive(BIP39_12, 2)
        status, out = run.finish(120)
        krv99test.assert_no_crash(self, status, out, 1)
        self.assertIn("❌ Could not start a thread or process: the limit on processes (ulimit -u) is too low", out)
        self.assertIn("memory zeroed, terminal restored", out)
        self.assertNotIn(ENTER_ALT, out[out.rfind(LEAVE_ALT):])  # the alternate screen was left
        self.assertTrue(run.attributes_restored())


if __name__ == "__main__":
    unittest.main(verbosity=2)
