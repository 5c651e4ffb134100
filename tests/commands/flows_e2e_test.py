"""The generate and derive flows, the batched display and interrupt handling,
run against the built program: through pipes (colour off) and in
pseudo-terminals (colour on). The words shown are compared with the shared
independent reference (krv99test.reference)."""

import os
import re
import select
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test.reference import bip39_words, krv99_words  # noqa: E402
from krv99test.terminal import PtyRun  # noqa: E402

BIN = krv99test.program()
SECRET = "correct horse battery"

RED, GREEN, YELLOW, BLUE = "\x1b[38;5;196m", "\x1b[38;5;46m", "\x1b[38;5;226m", "\x1b[38;5;39m"
PURPLE, CYAN, WHITE, RESET = "\x1b[38;5;141m", "\x1b[38;5;51m", "\x1b[38;5;15m", "\x1b[0m"
RULE = "═" * 60
CLEAR = "\n" * 50
ERASE = "\r" + " " * 70 + "\r\n"
KRV99_COUNTS = "9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99"
RECIPE = "📝 To derive these words again: the Master Secret, "
SLOW = 300  # seconds an expectation may wait (a KRV-99 derivation on a busy machine)


# ------------------------------------------------------------------- helpers

def run_piped(args, stdin_text):
    """Runs krv99 with standard input and output as pipes (colour off)."""
    env = dict(os.environ, TERM="xterm-256color")  # a pipe means no colour, whatever TERM says
    proc = subprocess.run([BIN, *args], input=stdin_text.encode(), capture_output=True, env=env, timeout=SLOW)
    return proc.returncode, proc.stdout.decode()


def after_banner(out):
    """The output from the flow's title on (the banner belongs to the usage code)."""
    start = out.index("🔐 ")
    return out[start:]


def without_helper_lines(out):
    """Drops the key reader's prompt and the countdown lines, which their own
    threads write in no fixed order relative to each other."""
    return re.sub(r"> |\r   ⏱  Auto-exit in \d+ seconds[^\r\n]*   ", "", out)


def plain_batch(words, batch, mode):
    """One batch of the colour-off display, up to its prompt line."""
    total, batches = len(words), (len(words) + 2) // 3
    out = CLEAR + "\n🔐 YOUR MNEMONIC (%d WORDS) [Mode: %s] - Batch %d/%d\n%s\n" % (
        total, mode, batch + 1, batches, RULE)
    for row in range(batches):
        for i in range(row * 3, min(row * 3 + 3, total)):
            text = "█" * 15 if i < batch * 3 else words[i] if i < batch * 3 + 3 else "░" * 15
            out += "%3d. %-15s " % (i + 1, text)
        out += "\n"
    out += "\n" + RULE + "\n\n"
    out += "👉 Press ENTER for next 3 words\n" if batch + 1 < batches else \
        "⚠️  Final batch - Press ENTER to clear and exit\n"
    return out


def plain_display(words, mode):
    """The whole colour-off display when every batch is passed at once."""
    out = CLEAR
    for b in range((len(words) + 2) // 3):
        out += plain_batch(words, b, mode) + ERASE
    return out + CLEAR + "✅ Screen cleared - memory zeroed\n"


def shown_words(log):
    """The words drawn in white cells, in the order they were shown."""
    return re.findall(re.escape(WHITE) + r"([a-z]+) *" + re.escape(RESET), log)


class Pty(PtyRun):
    """krv99 (or a shell line) in a pseudo-terminal with colour on; the
    expectations are exact texts."""

    def __init__(self, args, term="xterm-256color", shell=None):
        super().__init__(args or (), term=term, shell=shell, timeout=SLOW, size=(60, 200))

    def expect(self, text):
        self.expect_exact(text)

    def status(self):
        """Waits for the end; the exit status (`output` stays readable)."""
        try:
            return self.finish(SLOW)[0]
        finally:
            self.close()

    def pass_batches(self, batches, count=None):
        """Presses Enter at the first `count` (default: all) of `batches` batches."""
        for b in range(batches if count is None else count):
            self.expect("Batch %d/%d" % (b + 1, batches))
            self.expect("> ")
            self.send("\r")


def bip39_derive_past_the_prompts():
    """`-m bip39 -w 12 derive` at a terminal: SECRET typed, no passphrase."""
    pty = Pty(["-m", "bip39", "-w", "12", "derive"])
    pty.expect("Enter Master Secret: ")
    pty.type_hidden(SECRET + "\r")
    pty.expect("Passphrase: ")
    pty.type_hidden("\r")
    return pty


def without_countdown(log):
    """The countdown thread may write a line between any two of the handler's writes."""
    return re.sub(r"\r   \x1b\[38;5;226m⏱  Auto-exit in \d+ seconds[^\r\n]*?\x1b\[0m   ", "", log)


def colour_interrupted():
    return (RED + "^C" + RESET + "\r\n", YELLOW + "⚠️  Interrupted - memory zeroed" + RESET + "\r\n" +
            GREEN + "⚠️  Terminal restored" + RESET + "\r\n")


# --------------------------------------------------------------------- tests

class PipedFlows(unittest.TestCase):
    """Colour off: standard output is a pipe."""

    def test_bip39_derive_layout_and_words(self):
        code, out = run_piped(["-m", "bip39", "-w", "12", "derive"], SECRET + "\n\n")
        self.assertEqual(code, 0)
        self.assertNotIn("\x1b", out)
        self.assertNotIn(SECRET, out)
        self.assertTrue(out.startswith("=" * 71 + "\n"))
        words = bip39_words(SECRET, "", 12)
        want = ("🔐 DERIVE MNEMONIC [Mode: BIP39]\n" + RULE + "\n\n" +
                "\n🔑 Enter Master Secret: \n" +
                "\n🔑 Optional passphrase (press Enter to skip):\n   Passphrase: \n" +
                "\n" + plain_display(words, "BIP39") + "\n✅ Done. Memory zeroed.\n" +
                RECIPE + "mode bip39, 12 words, no passphrase\n")
        self.assertEqual(without_helper_lines(after_banner(out)), want)

    def test_refusals_end_before_any_derivation(self):
        krv_counts = "❌ For mode krv99, word count must be: %s\n" % KRV99_COUNTS
        cases = [
            # (arguments, standard input, the flow's last line)
            (["-m", "bip39", "-w", "15", "generate"], "", "❌ For mode bip39, word count must be: 12, 24\n"),
            (["generate"], "-9\n", krv_counts),
            (["generate"], "0\n", krv_counts),
            (["-m", "bip39", "-w", "12", "generate"], "short\n", "❌ secret must be at least 8 characters\n"),
            (["derive"], "12345678\n",
             "❌ secret cannot be numbers only - please include letters or symbols\n"),
        ]
        for args, stdin_text, message in cases:
            with self.subTest(args=args, stdin=stdin_text):
                code, out = run_piped(args, stdin_text)
                self.assertEqual(code, 1)
                self.assertIn(message, out)
                self.assertNotIn("YOUR MNEMONIC", out)
                if "word count must be" in message:
                    self.assertTrue(out.endswith(message))
                    self.assertNotIn("Master Secret", out)
                if "secret" in message:
                    self.assertTrue(out.endswith(message))
                    self.assertNotIn("passphrase", out)
        # The engine's refusal of a count, found before the secret is asked.
        _, out = run_piped(["-m", "bip39", "-w", "15", "derive"], SECRET + "\n\n")
        self.assertEqual(out, "❌ Failed to derive mnemonic: invalid BIP39 word count: 15 (must be 12 or 24)\n")

    def test_passphrase_given_or_typed_gives_same_words(self):
        words = bip39_words(SECRET, "extra words", 12)
        warning = "⚠️  You used a passphrase - you MUST remember it!\n"
        for args, stdin_text in [(["-m", "bip39", "-w", "12", "-p", "extra words", "generate"], SECRET + "\n"),
                                 (["-m", "bip39", "-w", "12", "generate", "extra words"], SECRET + "\n"),
                                 (["-m", "bip39", "-w", "12", "generate"], SECRET + "\nextra words\n")]:
            with self.subTest(args=args):
                code, out = run_piped(args, stdin_text)
                self.assertEqual(code, 0)
                self.assertEqual(re.findall(r"\d\. ([a-z]+) ", out), words)
                self.assertTrue(out.endswith(warning))
                self.assertEqual("Optional passphrase" in out, "\nextra" in stdin_text)
                self.assertIn("🔐 Deriving BIP39 mnemonic (PBKDF2 + SHA512)...", out)

    def test_sigterm_while_waiting_plain_output(self):
        env = dict(os.environ, TERM="xterm-256color")
        proc = subprocess.Popen([BIN, "derive"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        out = b""
        while b"Enter Master Secret: " not in out:
            select.select([proc.stdout], [], [], SLOW)
            chunk = os.read(proc.stdout.fileno(), 4096)
            self.assertTrue(chunk, "ended before the prompt")
            out += chunk
        proc.send_signal(signal.SIGTERM)
        # Standard input stays open (no end of input racing the signal).
        while chunk := os.read(proc.stdout.fileno(), 4096):
            out += chunk
        self.assertEqual(proc.wait(timeout=SLOW), 1)
        proc.stdin.close()
        proc.stdout.close()
        # The hidden prompt's own line feed may or may not have been written,
        # and when written it may land before or after the handler's "^C".
        self.assertRegex(out.decode(), "🔑 Enter Master Secret: \n?\r\\^C\n\n?\r\n\n⚠️  Interrupted - memory zeroed\n"
                                       "⚠️  Terminal restored\n$")


class TerminalFlows(unittest.TestCase):
    """Colour on: a pseudo-terminal with a capable TERM."""

    def test_bip39_generate_typed_passphrase_not_echoed(self):
        pty = Pty(["-m", "bip39", "generate"])
        pty.expect(" (default 24, valid: 12, 24): ")
        pty.send("\r")
        pty.secret_twice(SECRET)
        pty.expect("Passphrase: ")
        pty.type_hidden("typed phrase\r")
        pty.expect("Confirm passphrase: ")
        pty.type_hidden("typed phrase\r")
        pty.expect("🔐 Deriving BIP39 mnemonic (PBKDF2 + SHA512)...")
        pty.pass_batches(8)
        self.assertEqual(pty.status(), 0)
        log = pty.output
        self.assertEqual(shown_words(log), bip39_words(SECRET, "typed phrase", 24))
        self.assertIn(CYAN + "🔐 MNEMONIC GENERATOR [Mode: BIP39]" + RESET, log)
        self.assertIn("YOUR MNEMONIC (24 WORDS) [Mode: BIP39] - Batch 8/8", log)
        self.assertTrue(log.endswith(RED + "⚠️  You used a passphrase - you MUST remember it!" + RESET + "\r\n"))
        self.assertNotIn(SECRET, log)
        self.assertNotIn("typed phrase", log)

    def test_ctrl_c_at_hidden_prompt_restores_echo(self):
        pty = Pty(None, shell="%s -m bip39 derive; echo STATUS=$?; stty -a" % BIN)
        pty.expect("Enter Master Secret: ")
        pty.type_hidden("half typed")
        time.sleep(0.2)  # let the characters reach the program's read
        pty.sendintr()
        pty.expect("STATUS=1")
        pty.status()
        log = pty.output
        mark, messages = colour_interrupted()
        self.assertIn("\r\x1b[K" + mark + "\x1b[0m\x1b[?25h\x1b[?7h\r\x1b[K\r\r\n" + messages + "STATUS=1", log)
        self.assertRegex(log.split("STATUS=1")[1], r"(^|\s)echo\s")
        self.assertNotIn("-echo ", log.split("STATUS=1")[1])
        self.assertNotIn("half typed", log)

    def test_ctrl_c_during_batch_leaves_alternate_screen(self):
        pty = bip39_derive_past_the_prompts()
        pty.pass_batches(4, count=1)
        pty.expect("Batch 2/4")
        pty.expect("> ")
        pty.sendintr()
        self.assertEqual(pty.status(), 1)
        log = pty.output
        mark, messages = colour_interrupted()
        tail = without_countdown(log[log.index(mark):])
        self.assertTrue(tail.startswith(mark + "\x1b[?1049l\x1b[0m\x1b[?25h\x1b[?7h\r\x1b[K\r\r\n" + messages), tail)
        self.assertEqual(shown_words(log), bip39_words(SECRET, "", 12)[:6])

    def test_sigterm_while_waiting_for_input(self):
        pty = Pty(["-m", "bip39", "generate"])
        pty.expect(" (default 24, valid: 12, 24): ")
        os.kill(pty.pid, signal.SIGTERM)
        self.assertEqual(pty.status(), 1)
        mark, messages = colour_interrupted()
        self.assertTrue(pty.output.endswith("\r\x1b[K" + mark + "\x1b[0m\x1b[?25h\x1b[?7h\r\x1b[K\r\r\n" + messages))

    def test_colour_follows_term(self):
        refusal = "❌ For mode bip39, word count must be: 12, 24"
        for term, coloured in [("xterm-256color", True), ("Dumb", True), ("dumb", False), ("", False), (None, False)]:
            with self.subTest(term=term):
                pty = Pty(["-m", "bip39", "-w", "15", "generate"], term=term)
                self.assertEqual(pty.status(), 1)
                log = pty.output
                self.assertEqual("\x1b" in log, coloured)
                self.assertIn(RED + refusal + RESET if coloured else refusal + "\r\n", log)


class Krv99Flows(unittest.TestCase):
    """The flows in KRV-99 mode, whose words come from the real engine
    (Argon2id over 256 MiB): run where the engine's memory is checked, not
    under ThreadSanitizer (tests/argon2 has its threads)."""

    def test_krv99_derive_given_passphrase_and_stretch(self):
        code, out = run_piped(["-w", "9", "-p", "given pass", "--stretch", "2", "derive"], SECRET + "\n")
        self.assertEqual(code, 0)
        words = krv99_words(SECRET, "given pass", 9, stretch=2)
        want = ("🔐 DERIVE KRV-99 MNEMONIC [Stretch: 2]\n" + RULE + "\n\n" +
                "\n🔑 Enter Master Secret: \n" +   # no passphrase prompt: one was given
                "\n🔐 Deriving KRV-99 mnemonic (Argon2id + HKDF)...   Extra stretching factor: 2\n" +
                plain_display(words, "KRV99") + "\n✅ Done. Memory zeroed.\n" +
                RECIPE + "mode krv99, 9 words, stretch 2, no custom salt, the passphrase\n")
        self.assertEqual(without_helper_lines(after_banner(out)), want)

    def test_generate_word_count_answers(self):
        # Unreadable answers keep the default; the leading number counts.
        for answer, count in [("", 27), ("abc", 27), ("36 words", 36), ("18", 18)]:
            with self.subTest(answer=answer):
                code, out = run_piped(["generate"], answer + "\n" + SECRET + "\n\n")
                self.assertEqual(code, 0)
                self.assertIn("📏 Mnemonic length (default 27, valid: %s): \n" % KRV99_COUNTS, out)
                self.assertIn("🔐 YOUR MNEMONIC (%d WORDS) [Mode: KRV99] - Batch 1/%d\n" % (count, count // 3), out)
                self.assertIn("🔐 KRV-99 MNEMONIC GENERATOR [Mode: KRV-99, Stretch: 0]\n", out)
                self.assertTrue(out.endswith(
                    "\n✅ Done. Memory zeroed.\n" + RECIPE +
                    "mode krv99, %d words, stretch 0, no custom salt, no passphrase\n" % count +
                    "💡 Remember: Your Master Secret is your backup.\n"))

    def test_krv99_generate_default_count(self):
        pty = Pty(["generate"])
        pty.expect(BLUE + "📏 Mnemonic length" + RESET + " (default 27, valid: %s): " % KRV99_COUNTS)
        pty.send("\r")
        pty.expect(YELLOW + "🔑 Enter your Master Secret (Minimum 8 characters, no numbers-only):" + RESET +
                   "\r\n" + PURPLE + "   Master Secret: " + RESET)
        pty.type_hidden(SECRET + "\r")
        pty.expect(PURPLE + "   Confirm Master Secret: " + RESET)
        pty.type_hidden(SECRET + "\r")
        pty.expect(PURPLE + "   Passphrase: " + RESET)
        pty.type_hidden("\r")
        pty.expect(GREEN + "🔐 Deriving KRV-99 mnemonic (Argon2id + HKDF)..." + RESET)
        pty.expect("\x1b[?1049h")
        pty.pass_batches(9)
        self.assertEqual(pty.status(), 0)
        log = pty.output
        self.assertEqual(shown_words(log), krv99_words(SECRET, "", 27))
        self.assertNotIn(SECRET, log)
        self.assertIn("\x1b[?1049l\x1b[?25h\x1b[0m\x1b[?25h\x1b[?7h\r\x1b[K" + GREEN +
                      "✅ Screen cleared - memory zeroed" + RESET + "\r\n\r\n" + GREEN + "✅ Done. Memory zeroed." +
                      RESET + "\r\n" + CYAN + RECIPE + "mode krv99, 27 words, stretch 0, no custom salt, no passphrase" +
                      RESET + "\r\n" + CYAN + "💡 Remember: Your Master Secret is your backup." + RESET + "\r\n", log)
        self.assertNotIn("You used a passphrase", log)
        # Earlier words masked in green, later ones grey placeholders.
        self.assertIn(YELLOW + " 24." + RESET + " " + GREEN + "█" * 15 + RESET + " ", log)
        self.assertIn("\x1b[38;5;244m" + "░" * 15 + RESET, log)


class IdleAutoExit(unittest.TestCase):
    """Waits out the real idle limit: run once, in the plain stage."""

    def test_idle_batch_auto_exit(self):
        # The one real 18-second wait of the suite.
        pty = bip39_derive_past_the_prompts()
        pty.expect("\r   " + YELLOW + "⏱  Auto-exit in 18 seconds if idle..." + RESET + "   ")
        pty.expect("\r\n⏱  Auto-exit for security\r\n\x1b[?1049l\x1b[?25h")
        pty.expect("✅ Screen cleared - memory zeroed")
        pty.expect("❌ Words 4-12 were not shown (auto-exit) - run the command again to see them")
        pty.expect("✅ Done. Memory zeroed.")
        self.assertEqual(pty.status(), 1)  # words the user never saw: no success
        log = pty.output
        self.assertIn("Batch 1/4", log)
        self.assertNotIn("Batch 2/4", log)
        self.assertEqual(shown_words(log), bip39_words(SECRET, "", 12)[:3])


if __name__ == "__main__":
    unittest.main(verbosity=2)
