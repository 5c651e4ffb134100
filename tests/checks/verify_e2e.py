"""The built program's "verify" command: mnemonics made by an independent
BIP-39 implementation (python3-mnemonic), typed in any case and spacing,
KRV-99 lines, every failure message and the exit statuses."""

import os
import random
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test.reference import ENGLISH as BIP39, WORDLIST as WORDS  # noqa: E402
from krv99test.terminal import PtyRun  # noqa: E402
from krv99test.tmux import TmuxRun  # noqa: E402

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


def failure(mode, *lines):
    return (1, f"\n📋 Detected mode: {mode}\n" + "".join(line + "\n" for line in lines))


def bad_checksum(count):
    return failure("BIP39", "❌ Invalid BIP39 checksum",
                   f"⚠️  A KRV-99 mnemonic of {count} words has no checksum: if these words are one, "
                   "this test does not apply")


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
                self.assertEqual(verify(typed + "\n"), bad_checksum(len(typed.split())))
        self.assertEqual(verify(" ".join(["abandon"] * 12) + "\n"), bad_checksum(12))

    def test_misspelt_words_reported_as_typed(self):
        words = BIP39.to_mnemonic(os.urandom(16)).split()
        words[1], words[4] = "Foo", "Xyzzy"
        self.assertEqual(verify(" ".join(words) + "\n"), failure("BIP39", "❌ Invalid words: 2:Foo, 5:Xyzzy"))
        # One misspelling of a valid mnemonic is a word failure, not a checksum failure.
        words = BIP39.to_mnemonic(os.urandom(32)).split()
        words[23] = "qq" + words[23]
        self.assertEqual(verify(" ".join(words) + "\n"),
                         failure("BIP39", f"❌ Invalid words: 24:{words[23]}"))

    def test_suggestions_after_the_invalid_words(self):
        # The neighbours were looked up in the word list by hand.
        legal = "legal winner thank year wave sausage worth useful legal winner thank yellow".split()
        cases = [
            (legal[:1] + ["Winer"] + legal[2:7] + ["usefull"] + legal[8:], "2:Winer, 8:usefull",
             "2:wine or winner or winter, 8:useful"),
            (legal[:4] + ["BAZ"] + legal[5:], "5:BAZ", "5:bag or bar"),
            (legal[:3] + ["yaer"] + legal[4:11] + ["mose"], "4:yaer, 12:mose", "4:year"),
        ]
        for words, invalid, meant in cases:
            with self.subTest(meant=meant):
                self.assertEqual(verify(" ".join(words) + "\n"),
                                 failure("BIP39", "❌ Invalid words: " + invalid, "💡 Did you mean: " + meant))
        krv = ["zoo"] * 27
        krv[0], krv[26] = "ZOOO", "abandon1"
        self.assertEqual(verify("\t".join(krv) + "\n"),
                         failure("KRV99", "❌ Invalid words: 1:ZOOO, 27:abandon1", "💡 Did you mean: 1:zoo, 27:abandon"))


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


def words_in(text):
    return set(re.findall(r"[a-z]+", text.lower()))


# What verify itself writes, whatever was typed: a typed word that is also one
# of these cannot tell whether the screen still shows the typed line.
FIXED = words_in(subprocess.run([BIN, "verify"], input=b"\n", capture_output=True, timeout=60).stdout.decode()
                 + "Detected mode KRV99 BIP39 Valid mnemonic Word Count Mode erased from the screen "
                 + "Invalid words BIP39 checksum Did you mean A KRV-99 mnemonic of words has no checksum: "
                 + "if these words are one, this test does not apply")


class ErasedFromTheScreen(unittest.TestCase):
    """At a terminal the typed line is taken off the screen before the
    verdict is written: neither the screen nor the rows scrolled off it show
    a typed word afterwards, except where the verdict names a word."""

    def run_in_tmux(self, line, columns, rows):
        with TmuxRun(["verify"], columns=columns, rows=rows) as run:
            run.wait_text("Enter mnemonic to verify:")
            run.type(line)
            run.keys("Enter")
            status = run.status()
            return status, run.history()

    def test_every_verdict_leaves_no_typed_word(self):
        legal = "legal winner thank year wave sausage worth useful legal winner thank yellow"
        krv = " ".join(random.Random(27).choice(WORDS) for _ in range(27))
        cases = [
            ("valid BIP-39", legal, 80, 24, 0, "✅ Valid mnemonic!"),
            ("27 words over several rows", krv, 50, 24, 0, "✅ Valid mnemonic!"),
            ("longer than the window is high", " ".join([krv] * 3) + " " + " ".join(krv.split()[:9]), 30, 12, 0,
             "Word Count:  90"),
            ("tabs and wide spaces", "\t".join(legal.split()[:6]) + "\u3000" + " ".join(legal.split()[6:]), 40, 24, 0,
             "✅ Valid mnemonic!"),
            ("checksum", " ".join(["abandon"] * 11 + ["zoo"]), 80, 24, 1, "❌ Invalid BIP39 checksum"),
            ("misspelt", legal.replace("thank year", "thank yaer"), 80, 24, 1, "💡 Did you mean: 4:year"),
            ("count", " ".join(legal.split()[:11]), 80, 24, 1, "❌ Invalid word count: 11"),
        ]
        for name, line, columns, rows, want_status, verdict in cases:
            with self.subTest(name):
                status, shown = self.run_in_tmux(line, columns, rows)
                self.assertEqual(status, want_status, shown)
                self.assertIn(verdict, shown)
                self.assertIn("Enter mnemonic to verify: (erased from the screen)", shown)
                # The verdict's own lines name the misspelt word and its neighbour.
                rest = "\n".join(l for l in shown.splitlines() if not l.startswith(("❌ Invalid words", "💡")))
                typed = words_in(line) - FIXED
                self.assertTrue(typed)
                self.assertEqual(typed & words_in(rest), set(), shown)

    def test_not_erased_where_the_terminal_takes_no_control(self):
        legal = "legal winner thank year wave sausage worth useful legal winner thank yellow"
        with TmuxRun(["verify"], env={"TERM": "dumb"}) as run:
            run.wait_text("Enter mnemonic to verify:")
            run.type(legal)
            run.keys("Enter")
            self.assertEqual(run.status(), 0)
            self.assertNotIn("erased", run.history())


if __name__ == "__main__":
    unittest.main()
