"""The built program's "verify" command: mnemonics made by an independent
BIP-39 implementation (python3-mnemonic), typed in any case and spacing,
KRV-99 lines, every failure message and the exit statuses."""

import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test.reference import ENGLISH as BIP39, WORDLIST as WORDS  # noqa: E402
from krv99test.terminal import PtyRun  # noqa: E402

BIN = krv99test.program()
PROMPT = "\n🔍 VERIFY MNEMONIC\n" + "═" * 60 + "\n\n📝 Enter mnemonic to verify: "
RED, GREEN, PURPLE, BLUE, RESET = ("\x1b[38;5;196m", "\x1b[38;5;46m", "\x1b[38;5;141m", "\x1b[38;5;39m",
                                    "\x1b[0m")


def verify(typed):
    """Runs "krv99 verify" with `typed` on standard input; returns the status
    and what it wrote after the prompt."""
    data = typed.encode("utf-8") if isinstance(typed, str) else typed
    p = subprocess.run([BIN, "verify"], input=data, capture_output=True, timeout=60)
    out = p.stdout.decode("utf-8")
    assert p.stderr == b"", p.stderr
    assert out.count(PROMPT) == 1, out
    return p.returncode, out.split(PROMPT, 1)[1]


def valid(count, mode):
    return (0, f"\n📋 Detected mode: {mode}\n\n✅ Valid mnemonic!\n   Word Count:  {count}\n   Mode:        {mode}\n")


def failure(mode, message):
    return (1, f"\n📋 Detected mode: {mode}\n{message}\n")


def bad_count(count):
    return (1, f"❌ Invalid word count: {count}\n")


def retype(rng, mnemonic):
    """The same words in random letter case, separated and surrounded by runs
    of spaces and tabs."""
    def blank():
        return "".join(rng.choice(" \t") for _ in range(rng.randint(1, 4)))
    words = ["".join(c.upper() if rng.random() < 0.5 else c for c in w) for w in mnemonic.split()]
    return blank() + blank().join(words) + blank()


def wrong_checksum(rng, mnemonic):
    """The mnemonic with its last word replaced so that the checksum fails."""
    words = mnemonic.split()
    while True:
        words[-1] = rng.choice(WORDS)
        candidate = " ".join(words)
        if not BIP39.check(candidate):
            return candidate


class ValidMnemonics(unittest.TestCase):
    def test_bip39_from_independent_implementation(self):
        rng = random.Random(0x5EED)
        entropies = [bytes(16), b"\x7f" * 16, b"\xff" * 32, bytes.fromhex("9e885d952ad362caeb4efe34a8e91bd2")]
        entropies += [os.urandom(16) for _ in range(3)] + [os.urandom(32) for _ in range(3)]
        for entropy in entropies:
            mnemonic = BIP39.to_mnemonic(entropy)
            count = len(mnemonic.split())
            for typed in (mnemonic, mnemonic.upper(), retype(rng, mnemonic)):
                with self.subTest(typed=typed):
                    self.assertEqual(verify(typed + "\n"), valid(count, "BIP39"))

    def test_line_without_line_end(self):
        self.assertEqual(verify(BIP39.to_mnemonic(os.urandom(32))), valid(24, "BIP39"))

    def test_krv99_any_list_words(self):
        rng = random.Random(99)
        for count in (27, 9, 99):
            line = " ".join(rng.choice(WORDS) for _ in range(count))
            with self.subTest(count=count):
                self.assertEqual(verify(line + "\n"), valid(count, "KRV99"))
        self.assertEqual(verify(retype(rng, " ".join(WORDS[:27])) + "\n"), valid(27, "KRV99"))
        # 18 is a KRV-99 count, so 18 list words pass.
        self.assertEqual(verify(" ".join(["zoo"] * 18) + "\n"), valid(18, "KRV99"))


class Failures(unittest.TestCase):
    def test_word_counts_outside_both_tables(self):
        for count in (0, 1, 11, 13, 15, 21, 23, 25, 100):
            with self.subTest(count=count):
                self.assertEqual(verify(" ".join(["abandon"] * count) + "\n"), bad_count(count))
        self.assertEqual(verify(" \t \n"), bad_count(0))
        self.assertEqual(verify(b""), bad_count(0))  # input ends before anything was typed
        # The count is reported before any word is looked at.
        self.assertEqual(verify("Foo " * 13 + "\n"), bad_count(13))

    def test_wrong_checksum(self):
        rng = random.Random(7)
        for entropy in (os.urandom(16), os.urandom(32)):
            typed = wrong_checksum(rng, BIP39.to_mnemonic(entropy))
            with self.subTest(typed=typed):
                self.assertEqual(verify(typed + "\n"), failure("BIP39", "❌ Invalid BIP39 checksum"))
        self.assertEqual(verify(" ".join(["abandon"] * 12) + "\n"), failure("BIP39", "❌ Invalid BIP39 checksum"))

    def test_misspelt_words_reported_as_typed(self):
        words = BIP39.to_mnemonic(os.urandom(16)).split()
        words[1], words[4] = "Foo", "BAZ"
        self.assertEqual(verify(" ".join(words) + "\n"), failure("BIP39", "❌ Invalid words: 2:Foo, 5:BAZ"))
        # One misspelling of a valid mnemonic is a word failure, not a checksum failure.
        words = BIP39.to_mnemonic(os.urandom(32)).split()
        words[23] = words[23] + "x"
        self.assertEqual(verify(" ".join(words) + "\n"),
                         failure("BIP39", f"❌ Invalid words: 24:{words[23]}"))
        krv = ["zoo"] * 27
        krv[0], krv[26] = "ZOOO", "abandon1"
        self.assertEqual(verify("\t".join(krv) + "\n"), failure("KRV99", "❌ Invalid words: 1:ZOOO, 27:abandon1"))


class AtATerminal(unittest.TestCase):
    def run_at_pty(self, line):
        """(status, everything written after the prompt)."""
        with PtyRun(["verify"], term="xterm-256color", timeout=30) as run:
            run.expect_exact(BLUE + "📝 Enter mnemonic to verify: " + RESET)
            shown = len(run.output)
            run.send(line + "\n")
            status, out = run.finish(30)
            return status, out[shown:]

    def test_coloured_verdicts_and_echoed_line(self):
        mnemonic = BIP39.to_mnemonic(os.urandom(16))
        status, out = self.run_at_pty(mnemonic)
        self.assertEqual(status, 0)
        self.assertIn(mnemonic, out)  # the line is echoed while typed
        self.assertIn(PURPLE + "📋 Detected mode: BIP39" + RESET + "\r\n", out)
        self.assertIn(GREEN + "✅ Valid mnemonic!" + RESET + "\r\n   Word Count:  12\r\n   Mode:        BIP39\r\n", out)

        status, out = self.run_at_pty("abandon " * 12)
        self.assertEqual(status, 1)
        self.assertIn(RED + "❌ Invalid BIP39 checksum" + RESET + "\r\n", out)


if __name__ == "__main__":
    unittest.main()
