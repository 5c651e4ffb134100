"""The two guards of the generate flows, run against the built program in a
pseudo-terminal (colour on) and through pipes: the Master Secret typed twice
at a terminal, and the line that states its strength. bip39 mode throughout:
the subject is the flow, not the engine."""

import os
import re
import shlex
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test.reference import bip39_words  # noqa: E402
from krv99test.terminal import PtyRun  # noqa: E402
from krv99test.tmux import TmuxRun  # noqa: E402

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
PASSPHRASE = PURPLE + "   Passphrase: " + RESET
CONFIRM_PASSPHRASE = PURPLE + "   Confirm passphrase: " + RESET
PASSPHRASES_DIFFER = RED + "❌ The two passphrases differ - type both again" + RESET + "\r\n"
PASSPHRASES_GAVE_UP = RED + "❌ The two passphrases differ - 3 tries failed, nothing was derived" + RESET + "\r\n"
TOO_SHORT = "❌ secret must be at least 8 characters"
DIGITS_ONLY = "❌ secret cannot be numbers only - please include letters or symbols"
WEAK_DECLINED = RED + "❌ Weak Master Secret not used - type a stronger one" + RESET + "\r\n"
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


def words_then_status(run, passphrase_asked=True):
    """Skips the passphrase, passes the four batches; (status, words shown,
    everything written)."""
    if passphrase_asked:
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


class PassphraseTwice(unittest.TestCase):
    """generate's typed passphrase is typed twice at a terminal, as the
    Master Secret is: a typo in it would give words no later run finds."""

    def test_different_then_equal_asks_both_again(self):
        with at_terminal() as run:
            secret_twice(run, SECRET, SECRET)
            run.expect_exact(PASSPHRASE)
            run.type_hidden("pass one\r")
            run.expect_exact(CONFIRM_PASSPHRASE)
            run.type_hidden("pass onf\r")
            run.expect_exact("\r\n" + PASSPHRASES_DIFFER)
            run.expect_exact(PASSPHRASE)
            run.type_hidden("pass one\r")
            run.expect_exact(CONFIRM_PASSPHRASE)
            run.type_hidden("pass one\r")
            status, words, log = words_then_status(run, passphrase_asked=False)
        self.assertEqual(status, 0, log[-1500:])
        self.assertEqual(words, bip39_words(SECRET, "pass one", 12))
        self.assertEqual(log.count("differ"), 1)
        self.assertNotIn("pass on", log)

    def test_three_mismatches_end_with_status_1(self):
        with at_terminal() as run:
            secret_twice(run, SECRET, SECRET)
            for _ in range(3):
                run.expect_exact(PASSPHRASE)
                run.type_hidden("pass one\r")
                run.expect_exact(CONFIRM_PASSPHRASE)
                run.type_hidden("pass two\r")
            run.expect_exact(PASSPHRASES_GAVE_UP)
            status, log = run.finish()
        self.assertEqual(status, 1)
        self.assertEqual(log.count("type both again"), 2)
        self.assertNotIn("YOUR MNEMONIC", log)

    def test_given_passphrase_or_derive_is_not_asked_twice(self):
        with PtyRun(["-p", "pass one"] + ARGS, timeout=60, size=(60, 200)) as run:
            secret_twice(run, SECRET, SECRET)
            status, words, log = words_then_status(run, passphrase_asked=False)
        self.assertEqual((status, words), (0, bip39_words(SECRET, "pass one", 12)))
        with PtyRun(["-m", "bip39", "-w", "12", "derive"], timeout=60, size=(60, 200)) as run:
            run.expect_exact("Enter Master Secret: ")
            run.type_hidden(SECRET + "\r")
            run.expect_exact(PASSPHRASE)
            run.type_hidden("pass one\r")
            status, words, log = words_then_status(run, passphrase_asked=False)
        self.assertEqual((status, words), (0, bip39_words(SECRET, "pass one", 12)))
        self.assertNotIn("Confirm", log)


class ShellAfterTheRun(TmuxRun):
    """An interactive bash in a tmux window, its history in a file of its own
    (so what reached the shell shows in its history and on the screen)."""

    def __init__(self, columns=80, rows=24):
        self.timeout = 10
        self.dir = tempfile.TemporaryDirectory(prefix="krv99-shell-")
        self.history_file = os.path.join(self.dir.name, "history")
        # A shell that is no program under test: it writes no status and so never counts as ended.
        self.status_file = os.path.join(self.dir.name, "status")
        conf = os.path.join(self.dir.name, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n")
        self.base = ["tmux", "-S", os.path.join(self.dir.name, "socket"), "-f", conf]
        settings = {"TERM": "xterm-256color", "LANG": "C.UTF-8", "HISTFILE": self.history_file, "PS1": "$ ",
                    "PATH": "/usr/bin:/bin"}
        subprocess.run(self.base + ["new-session", "-d", "-s", "t", "-x", str(columns), "-y", str(rows), "env", "-i",
                                    *("%s=%s" % kv for kv in settings.items()),
                                    "bash", "--norc", "--noprofile", "-i"], check=True)

    def hidden_prompt(self, label, count):
        """Waits for the `count`th `label` and for echo to go off there."""
        self.wait_screen(lambda s: s.count(label) >= count)
        self.wait_echo_off()

    def history_text(self):
        self.type("history -a; echo HISTORY-WRITTEN")
        self.keys("Enter")
        self.wait_screen(lambda s: "\nHISTORY-WRITTEN" in s)
        with open(self.history_file) as f:
            return f.read()


class RefusalAsksAgain(unittest.TestCase):
    """A refused answer at a terminal goes back to its prompt: ending the run
    would send what the user types next (the secret again) to the shell."""

    def test_refused_secrets_never_reach_the_shell(self):
        with ShellAfterTheRun() as shell:
            shell.wait_text("$ ")
            shell.type("%s %s; echo STATUS=$?" % (shlex.quote(krv99test.program()), " ".join(ARGS)))
            shell.keys("Enter")
            shell.hidden_prompt("Master Secret: ", 1)
            shell.type("short")
            shell.keys("Enter")
            shell.wait_text(TOO_SHORT)
            shell.hidden_prompt("Master Secret: ", 2)
            shell.type("123456789012")
            shell.keys("Enter")
            shell.wait_text(DIGITS_ONLY)
            shell.hidden_prompt("Master Secret: ", 3)
            # The third refusal ends the run; the user, expecting "Confirm",
            # has already typed the secret again.
            shell.type("1234567\r123456789012\r")
            shell.wait_text("STATUS=1")
            history = shell.history_text()
            screen = shell.history()
        self.assertIn("generate; echo STATUS=$?", history)
        for typed in ("short", "1234567", "123456789012"):
            self.assertNotIn(typed, history)
            self.assertNotIn(typed, screen)
        self.assertNotIn("command not found", screen)
        self.assertEqual(screen.count(TOO_SHORT), 2, screen)
        self.assertEqual(screen.count(DIGITS_ONLY), 1, screen)

    def test_weak_secret_declined_goes_back_to_the_secret(self):
        with at_terminal() as run:
            secret_twice(run, "password1", "password1")
            run.expect_exact("Use this weak Master Secret anyway? [y/N] ")
            run.send("n\r")
            run.expect_exact(WEAK_DECLINED + FIELD)
            run.type_hidden(SECRET + "\r")
            run.expect_exact(CONFIRM)
            run.type_hidden(SECRET + "\r")
            status, words, log = words_then_status(run)
        self.assertEqual((status, words), (0, bip39_words(SECRET, "", 12)))

    def test_count_not_offered_is_asked_again(self):
        prompt = " (default 24, valid: 12, 24): "
        refusal = RED + "❌ For mode bip39, word count must be: 12, 24" + RESET + "\r\n"
        with PtyRun(["-m", "bip39", "generate"], timeout=60, size=(60, 200)) as run:
            run.expect_exact(prompt)
            run.send("15\r")
            run.expect_exact(refusal)
            run.expect_exact(prompt)
            run.send("12\r")
            secret_twice(run, SECRET, SECRET)
            status, words, log = words_then_status(run)
        self.assertEqual((status, words), (0, bip39_words(SECRET, "", 12)))

    def test_each_refusal_gives_up_after_three_tries(self):
        # args, what is typed three times (hidden or not), the last line.
        cases = [
            (["-m", "bip39", "generate"], "15", False, "❌ For mode bip39, word count must be: 12, 24"),
            (["-m", "bip39", "-w", "12", "derive"], "123456789", True, DIGITS_ONLY),
        ]
        for args, typed, hidden, last in cases:
            with self.subTest(args=args), PtyRun(args, timeout=60, size=(60, 200)) as run:
                for _ in range(3):
                    run.expect(r"(: |\] )$" if not hidden else "Master Secret: ")
                    (run.type_hidden if hidden else run.send)(typed + "\r")
                status, log = run.finish()
                self.assertEqual(status, 1)
                self.assertEqual(log.count(last), 3, log[-800:])
                self.assertTrue(krv99test.strip_escapes(log).endswith(last + "\r\n"), log[-300:])
                self.assertFalse(run.attributes_restored() is False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
