"""The two guards of the generate flows, run against the built program in a
pseudo-terminal (colour on) and through pipes: the Master Secret typed twice
at a terminal, and the line that states its strength. bip39 mode throughout:
the subject is the flow, not the engine."""

import io
import os
import re
import textwrap
import subprocess
import time
import unittest

import pexpect
from mnemonic import Mnemonic

BIN = os.environ["KRV99_BIN"]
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


def bip39_words(secret, count=12):
    return Mnemonic("english").to_mnemonic(Mnemonic.to_seed(secret, "")[: count * 4 // 3]).split()


class Pty:
    def __init__(self, args=ARGS, shell=None):
        env = dict(os.environ, TERM="xterm-256color")
        self.log = io.StringIO()
        if shell:
            self.child = pexpect.spawn("/bin/bash", ["-c", shell], env=env, encoding="utf-8", timeout=60)
        else:
            self.child = pexpect.spawn(BIN, args, env=env, encoding="utf-8", timeout=60, dimensions=(60, 200))
        self.child.logfile_read = self.log

    def expect(self, text):
        self.child.expect_exact(text)

    def type_hidden(self, text):
        self.child.waitnoecho(timeout=60)
        self.child.send(text)

    def secret_twice(self, first, second):
        self.expect(FIELD)
        self.type_hidden(first + "\r")
        self.expect(CONFIRM)
        self.type_hidden(second + "\r")

    def words_then_status(self):
        """Skips the passphrase, passes the four batches; (status, words shown)."""
        self.expect("Passphrase: ")
        self.child.send("\r")
        for b in range(1, 5):
            self.expect("Batch %d/4" % b)
            self.expect("> ")
            self.child.send("\r")
        self.child.expect(pexpect.EOF)
        self.child.close()
        shown = re.findall(re.escape(WHITE) + r"([a-z]+) *" + re.escape(RESET), self.log.getvalue())
        return self.child.exitstatus, shown

    def status(self):
        self.child.expect(pexpect.EOF)
        self.child.close()
        return self.child.exitstatus


class Confirmation(unittest.TestCase):
    def test_equal_gives_the_words_of_today(self):
        pty = Pty()
        pty.secret_twice(SECRET, SECRET)
        # Broken between words to the window's 200 columns (the mark takes two).
        pty.expect(GREEN + "\r\n".join(textwrap.wrap(STRONG, 199, break_on_hyphens=False)) + RESET + "\r\n")
        status, words = pty.words_then_status()
        self.assertEqual(status, 0)
        self.assertEqual(words, bip39_words(SECRET))
        log = pty.log.getvalue()
        self.assertNotIn(SECRET, log)
        self.assertNotIn("differ", log)

    def test_different_then_equal_asks_both_again(self):
        # The words belong to the pair typed last; the first pair leaves no trace.
        pty = Pty()
        pty.secret_twice(SECRET, OTHER)
        pty.expect("\r\n" + DIFFER + FIELD)
        pty.type_hidden("password1\r")
        pty.expect(CONFIRM)
        pty.type_hidden("password1\r")
        pty.expect(RED + WEAK_START)
        pty.expect("Use this weak Master Secret anyway? [y/N] ")
        pty.child.send("y\r")
        status, words = pty.words_then_status()
        self.assertEqual(status, 0)
        self.assertEqual(words, bip39_words("password1"))
        log = pty.log.getvalue()
        self.assertEqual(log.count("differ"), 1)
        self.assertEqual(log.count("Master Secret strength") + log.count("Weak Master Secret"), 1)

    def test_three_mismatches_end_with_status_1(self):
        pty = Pty()
        pty.secret_twice(SECRET, OTHER)
        for _ in range(2):
            pty.expect(DIFFER)
            pty.type_hidden(SECRET + "\r")
            pty.expect(CONFIRM)
            pty.type_hidden(OTHER + "\r")
        pty.expect(GAVE_UP)
        self.assertEqual(pty.status(), 1)
        log = pty.log.getvalue()
        self.assertEqual(log.count("type both again"), 2)
        for absent in ("strength", "Passphrase", "YOUR MNEMONIC", SECRET, OTHER):
            self.assertNotIn(absent, log)

    def test_ctrl_c_at_the_confirmation_restores_the_terminal(self):
        pty = Pty(shell="%s %s; echo STATUS=$?; stty -a" % (BIN, " ".join(ARGS)))
        pty.expect(FIELD)
        pty.type_hidden(SECRET + "\r")
        pty.expect(CONFIRM)
        pty.type_hidden("half typ")
        time.sleep(0.2)  # let the characters reach the terminal's line
        pty.child.sendintr()
        pty.expect("STATUS=1")
        pty.child.expect(pexpect.EOF)
        log = pty.log.getvalue()
        self.assertIn(RED + "^C" + RESET, log)
        self.assertIn("⚠️  Interrupted - memory zeroed", log)
        self.assertIn("⚠️  Terminal restored", log)
        after = log.split("STATUS=1")[1]
        self.assertRegex(after, r"(^|\s)echo\s")
        self.assertNotIn("-echo ", after)
        self.assertNotIn("half typ", log)
        self.assertNotIn("strength", log)

    def test_piped_input_is_asked_once(self):
        p = subprocess.run([BIN, *ARGS], input=(SECRET + "\n\n").encode(), capture_output=True, timeout=60)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 0)
        self.assertNotIn("Confirm", out)
        self.assertNotIn("\x1b", out)
        # The strength line follows the secret's field and precedes the passphrase prompt.
        self.assertIn("   Master Secret: \n" + STRONG + "\n\n🔑 Optional passphrase", out)
        self.assertEqual(out.count("strength"), 1)
        self.assertEqual(re.findall(r"\d\. ([a-z]+) ", out), bip39_words(SECRET))


if __name__ == "__main__":
    unittest.main(verbosity=2)
