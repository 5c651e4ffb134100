"""The two guards of the generate flows, run against the built program in a
pseudo-terminal (colour on) and through pipes: the Master Secret typed twice
at a terminal, and the line that states its strength. bip39 mode throughout:
the subject is the flow, not the engine."""

import os
import re
import subprocess
import sys
import textwrap
import time
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test.reference import bip39_words  # noqa: E402
from krv99test.terminal import PtyRun  # noqa: E402

SECRET = "correct horse battery"
OTHER = "correct horse batterz"
RED, GREEN, PURPLE, RESET = "\x1b[38;5;196m", "\x1b[38;5;46m", "\x1b[38;5;141m", "\x1b[0m"
WHITE = "\x1b[38;5;15m"
ARGS = ["-m", "bip39", "-w", "12", "generate"]
FIELD = PURPLE + "   Master Secret: " + RESET
CONFIRM = PURPLE + "   Confirm Master Secret: " + RESET
DIFFER = RED + "❌ The two Master Secrets differ - type both again" + RESET + "\r\n"
GAVE_UP = RED + "❌ The two Master Secrets differ - 3 tries failed, nothing was derived" + RESET + "\r\n"
STRONG = ("✅ Master Secret strength: about 2^48 guesses - an attacker with one processor core needs about 10^4 "
          "years in bip39 mode (2048 PBKDF2 rounds per guess, about 800 per second), about 10^7 years in krv99 "
          "mode. bip39 mode is fast to attack: a long passphrase-like secret or the krv99 scheme is the stronger "
          "choice.")
WEAK_START = "⚠️  Weak Master Secret: about 2^3 guesses - an attacker with one processor core needs less than a second"


def at_terminal(shell=None):
    """generate at a terminal of 60 rows and 200 columns, or the bash command
    line `shell` there."""
    return PtyRun(ARGS, shell=shell, timeout=60, size=(60, 200))


def secret_twice(run, first, second):
    run.expect_exact(FIELD)
    run.type_hidden(first + "\r")
    run.expect_exact(CONFIRM)
    run.type_hidden(second + "\r")


def words_then_status(run):
    """Skips the passphrase, passes the four batches; (status, words shown,
    everything written)."""
    run.expect_exact("Passphrase: ")
    run.type_hidden("\r")
    for b in range(1, 5):
        run.expect_exact("Batch %d/4" % b)
        run.expect_exact("> ")
        run.send("\r")
    status, log = run.finish()
    shown = re.findall(re.escape(WHITE) + r"([a-z]+) *" + re.escape(RESET), log)
    return status, shown, log


class Confirmation(unittest.TestCase):
    def test_equal_gives_the_words_of_today(self):
        with at_terminal() as run:
            secret_twice(run, SECRET, SECRET)
            # Broken between words to the window's 200 columns (the mark takes two).
            run.expect_exact(GREEN + "\r\n".join(textwrap.wrap(STRONG, 199, break_on_hyphens=False)) + RESET + "\r\n")
            status, words, log = words_then_status(run)
        self.assertEqual(status, 0)
        self.assertEqual(words, bip39_words(SECRET, "", 12))
        self.assertNotIn(SECRET, log)
        self.assertNotIn("differ", log)

    def test_different_then_equal_asks_both_again(self):
        # The words belong to the pair typed last; the first pair leaves no trace.
        with at_terminal() as run:
            secret_twice(run, SECRET, OTHER)
            run.expect_exact("\r\n" + DIFFER + FIELD)
            run.type_hidden("password1\r")
            run.expect_exact(CONFIRM)
            run.type_hidden("password1\r")
            run.expect_exact(RED + WEAK_START)
            run.expect_exact("Use this weak Master Secret anyway? [y/N] ")
            run.send("y\r")
            status, words, log = words_then_status(run)
        self.assertEqual(status, 0)
        self.assertEqual(words, bip39_words("password1", "", 12))
        self.assertEqual(log.count("differ"), 1)
        self.assertEqual(log.count("Master Secret strength") + log.count("Weak Master Secret"), 1)

    def test_three_mismatches_end_with_status_1(self):
        with at_terminal() as run:
            secret_twice(run, SECRET, OTHER)
            for _ in range(2):
                run.expect_exact(DIFFER)
                run.type_hidden(SECRET + "\r")
                run.expect_exact(CONFIRM)
                run.type_hidden(OTHER + "\r")
            run.expect_exact(GAVE_UP)
            status, log = run.finish()
        self.assertEqual(status, 1)
        self.assertEqual(log.count("type both again"), 2)
        for absent in ("strength", "Passphrase", "YOUR MNEMONIC", SECRET, OTHER):
            self.assertNotIn(absent, log)

    def test_ctrl_c_at_the_confirmation_restores_the_terminal(self):
        with at_terminal(shell="%s %s; echo STATUS=$?; stty -a" % (krv99test.program(), " ".join(ARGS))) as run:
            run.expect_exact(FIELD)
            run.type_hidden(SECRET + "\r")
            run.expect_exact(CONFIRM)
            run.type_hidden("half typ")
            time.sleep(0.2)  # let the characters reach the terminal's line
            run.sendintr()
            run.expect_exact("STATUS=1")
            _, log = run.finish()
        self.assertIn(RED + "^C" + RESET, log)
        self.assertIn("⚠️  Interrupted - memory zeroed", log)
        self.assertIn("⚠️  Terminal restored", log)
        after = log.split("STATUS=1")[1]
        self.assertRegex(after, r"(^|\s)echo\s")
        self.assertNotIn("-echo ", after)
        self.assertNotIn("half typ", log)
        self.assertNotIn("strength", log)

    def test_piped_input_is_asked_once(self):
        p = subprocess.run([krv99test.program(), *ARGS], input=(SECRET + "\n\n").encode(), capture_output=True,
                           timeout=60)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 0)
        self.assertNotIn("Confirm", out)
        self.assertNotIn("\x1b", out)
        # The strength line follows the secret's field and precedes the passphrase prompt.
        self.assertIn("   Master Secret: \n" + STRONG + "\n\n🔑 Optional passphrase", out)
        self.assertEqual(out.count("strength"), 1)
        self.assertEqual(re.findall(r"\d\. ([a-z]+) ", out), bip39_words(SECRET, "", 12))


if __name__ == "__main__":
    unittest.main(verbosity=2)
