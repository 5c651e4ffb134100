"""The built program's "verify" command: mnemonics made by an independent
BIP-39 implementation (python3-mnemonic), typed in any case and spacing,
KRV-99 lines, every failure message and the exit statuses."""

import functools
import os
import random
import re
import subprocess
import termios
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test.reference import ENGLISH as BIP39, WORDLIST as WORDS, bip39_words, krv99_words  # noqa: E402
from krv99test.terminal import PtyRun  # noqa: E402
from krv99test.tmux import TmuxRun  # noqa: E402

BIN = krv99test.program()
QUESTION = "🔑 Check these words against your Master Secret? [y/N] "
PROMPT = "\n🔍 VERIFY MNEMONIC\n" + "═" * 60 + "\n\n📝 Enter mnemonic to verify: "
RED, GREEN, PURPLE, BLUE, YELLOW, CYAN, RESET = ("\x1b[38;5;196m", "\x1b[38;5;46m", "\x1b[38;5;141m",
                                                  "\x1b[38;5;39m", "\x1b[38;5;226m", "\x1b[38;5;51m", "\x1b[0m")


def verify(typed):
    """Runs "krv99 verify" with `typed` on standard input; returns the status
    and what it wrote after the prompt."""
    data = typed.encode("utf-8") if isinstance(typed, str) else typed
    p = subprocess.run([BIN, "verify"], input=data, capture_output=True, timeout=60)
    out = p.stdout.decode("utf-8")
    assert p.stderr == b"", p.stderr
    assert out.count(PROMPT) == 1, out
    return p.returncode, out.split(PROMPT, 1)[1]


NO_CHECKSUM = ("⚠️  KRV-99 words carry no checksum: a wrong word from the list passes this test - only the check "
               "against the Master Secret tells it")


def valid(count, mode):
    note = NO_CHECKSUM + "\n" if mode == "KRV99" else ""
    return (0, f"\n📋 Detected mode: {mode}\n\n✅ Valid mnemonic!\n   Word Count:  {count}\n   Mode:        {mode}\n"
            + note)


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
    def run_at_pty(self, line, asks):
        """(status, everything written after the prompt)."""
        with PtyRun(["verify"], term="xterm-256color", timeout=30) as run:
            run.expect_exact(BLUE + "📝 Enter mnemonic to verify: " + RESET)
            shown = len(run.output)
            run.send(line + "\n")
            if asks:
                run.expect_exact(YELLOW + QUESTION + RESET)
                run.send("n\n")
            status, out = run.finish(30)
            return status, out[shown:]

    def test_coloured_verdicts_and_echoed_line(self):
        mnemonic = BIP39.to_mnemonic(os.urandom(16))
        status, out = self.run_at_pty(mnemonic, True)
        self.assertEqual(status, 0)
        self.assertIn(mnemonic, out)  # the line is echoed while typed
        self.assertIn(PURPLE + "📋 Detected mode: BIP39" + RESET + "\r\n", out)
        self.assertIn(GREEN + "✅ Valid mnemonic!" + RESET + "\r\n   Word Count:  12\r\n   Mode:        BIP39\r\n", out)

        status, out = self.run_at_pty("abandon " * 12, True)
        self.assertEqual(status, 1)
        self.assertIn(RED + "❌ Invalid BIP39 checksum" + RESET + "\r\n" + YELLOW + "⚠️  A KRV-99 mnemonic of 12 words", out)

        status, out = self.run_at_pty("abandon abandon abandon abanodn abandon abandon abandon abandon abandon abandon "
                                      "abandon about", True)
        self.assertEqual(status, 1)
        self.assertIn(RED + "❌ Invalid words: 4:abanodn" + RESET + "\r\n" + CYAN + "💡 Did you mean: 4:abandon" + RESET,
                      out)


def words_in(text):
    return set(re.findall(r"[a-z]+", text.lower()))


# What verify itself writes, whatever was typed: a typed word that is also one
# of these cannot tell whether the screen still shows the typed line.
FIXED = words_in(subprocess.run([BIN, "verify"], input=b"\n", capture_output=True, timeout=60).stdout.decode()
                 + "Detected mode KRV99 BIP39 Valid mnemonic Word Count Mode erased from the screen "
                 + "Invalid words BIP39 checksum Did you mean A KRV-99 mnemonic of words has no checksum: "
                 + "if these words are one, this test does not apply " + NO_CHECKSUM)


class ErasedFromTheScreen(unittest.TestCase):
    """At a terminal the typed line is taken off the screen before the
    verdict is written: neither the screen nor the rows scrolled off it show
    a typed word afterwards, except where the verdict names a word."""

    def run_in_tmux(self, line, columns, rows, asks):
        with TmuxRun(["verify"], columns=columns, rows=rows) as run:
            run.wait_text("Enter mnemonic to verify:")
            run.type(line)
            run.keys("Enter")
            if asks:
                run.wait_text("[y/N]")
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
                status, shown = self.run_in_tmux(line, columns, rows, not verdict.startswith("❌ Invalid word count"))
                self.assertEqual(status, want_status, shown)
                self.assertIn(verdict, shown)
                # On a narrow window the note stands on the next row, whole.
                self.assertIn("Enter mnemonic to verify: (erased from the screen)", " ".join(shown.split()))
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
            run.wait_text("[y/N]")
            run.keys("Enter")
            self.assertEqual(run.status(), 0)
            self.assertNotIn("erased", run.history())


class PastedLineEnds(unittest.TestCase):
    """A paste that carries more than one line end, or a quick double Enter:
    every row of the typed line and of what came after it is erased, and
    only a key typed once the question is shown answers it."""

    def test_lines_after_the_typed_one(self):
        legal = "legal winner thank year wave sausage worth useful legal winner thank yellow"
        krv = " ".join(random.Random(9).choice(WORDS) for _ in range(27))
        cases = [
            # name, columns, line, what follows the line's Enter (None: a second Enter at once)
            ("double Enter", 80, legal, None),
            ("pasted with two line ends", 50, krv, "\n"),
            ("a pasted second line and part of a third", 80, legal, "zoo zoo wrist\nfrost bacon"),
        ]
        for name, columns, line, after in cases:
            with self.subTest(name), TmuxRun(["verify"], columns=columns, rows=24) as run:
                run.wait_text("Enter mnemonic to verify:")
                if after is None:
                    run.type(line)
                    run.keys("Enter", "Enter")
                else:
                    subprocess.run(run.base + ["set-buffer", line + "\n" + after], check=True)
                    subprocess.run(run.base + ["paste-buffer", "-t", "t"], check=True)
                run.wait_text("[y/N]")
                time.sleep(0.5)
                self.assertFalse(os.path.exists(run.status_file), "the question was answered unseen")
                run.type("n")
                run.keys("Enter")
                self.assertEqual(run.status(), 0)
                shown = run.history()
                cursor = subprocess.run(run.base + ["display-message", "-p", "-t", "t", "#{cursor_x}"],
                                        capture_output=True, text=True, check=True).stdout.strip()
                self.assertEqual(cursor, "0", "the shell's prompt would follow on the same line:\n" + shown)
                typed = words_in(line + " " + (after or "")) - FIXED
                self.assertEqual(typed & words_in(shown), set(), shown)
                self.assertIn(QUESTION.strip() + " n\n", shown)


SECRET = "correct horse battery"
MATCH = "✅ The written copy matches: all %d words are right"
OTHER_RIGHT = "   Every other word is right"
# Every text the check writes after the typed line: with these taken out,
# what the terminal showed holds no list word - neither a derived word nor a
# typed one written again.
AFTER_TYPED_LINE = [
    "📝 Enter mnemonic to verify: (erased from the screen)", "📋 Detected mode: KRV99", "📋 Detected mode: BIP39",
    "✅ Valid mnemonic!", "Word Count:", "Mode:", "KRV99", "BIP39", QUESTION.strip(), "🔑 Enter Master Secret:",
    "🔑 Optional passphrase (press Enter to skip):", "Passphrase:", "🔐 Deriving KRV-99 mnemonic (Argon2id + HKDF)...",
    "Extra stretching factor:", "from the words of this Master Secret", OTHER_RIGHT.strip(),
    "✅ The written copy matches: all", "words are right", "❌ The written copy does not match this Master Secret:",
    "words differ", "A different Master Secret, passphrase, --stretch or --custom-salt changes every word",
    "A different Master Secret or passphrase changes every word", "❌ Words", "❌ Word", " differs", " differ", " and ",
    "Interrupted - memory zeroed", "Terminal restored", "^C", " of ", "❌ Invalid BIP39 checksum",
    "has no checksum: if these words are one, this test does not apply", NO_CHECKSUM,
]


@functools.cache
def krv99_reference(passphrase, count, stretch=0, app_salt=None):
    extra = {} if app_salt is None else {"app_salt": app_salt}
    return krv99_words(SECRET, passphrase, count, stretch, **extra)


def words_left(shown):
    """The list words in `shown` once the check's own texts are taken out."""
    # Lines broken at the window's edge read as one.
    text = re.sub(r"\s+", " ", krv99test.strip_escapes(shown))
    for fixed in sorted(AFTER_TYPED_LINE, key=len, reverse=True):
        text = text.replace(re.sub(r"\s+", " ", fixed), " ")
    return [w for w in re.findall(r"[a-z]+", text) if w in BIP39.wordlist]


def keeps_checksum(words):
    return len(words) not in (12, 24) or BIP39.check(" ".join(words))


def differ(words, *positions):
    """`words` with the word at each of `positions` (from 1) replaced by
    another list word; the last replacement keeps a BIP-39 checksum valid
    (verify asks only after a valid verdict)."""
    out = list(words)
    for p in positions:
        for w in WORDS:
            out[p - 1] = w
            if w != words[p - 1] and (p != positions[-1] or keeps_checksum(out)):
                break
    assert keeps_checksum(out)
    return out


def breaks_checksum(words, position):
    """`words` with the word at `position` (from 1) replaced by the first list
    word that makes the BIP-39 checksum fail."""
    for w in WORDS:
        out = list(words)
        out[position - 1] = w
        if w != words[position - 1] and not BIP39.check(" ".join(out)):
            return out
    raise AssertionError("no word breaks the checksum")


def swapped(words):
    """`words` with two different words exchanged, the first pair in order
    that keeps a BIP-39 checksum valid, and the two positions (from 1); None
    when no exchange does."""
    for a in range(1, len(words) + 1):
        for b in range(a + 1, len(words) + 1):
            out = list(words)
            out[a - 1], out[b - 1] = out[b - 1], out[a - 1]
            if out != words and keeps_checksum(out):
                return out, a, b
    return None


def exchangeable():
    """A passphrase whose BIP-39 words stay valid with two of them exchanged,
    those words, and the two positions."""
    for n in range(100):
        passphrase = "order %d" % n
        found = swapped(bip39_words(SECRET, passphrase, 12))
        if found:
            return (passphrase, *found)
    raise AssertionError("no exchange keeps the checksum")


class CopyCheck:
    """The written copy held against the Master Secret at a terminal."""

    def check(self, typed, answer="y", passphrase="", args=()):
        """(status, what the terminal showed after the typed line)."""
        line = " ".join(typed)
        with PtyRun([*args, "verify"], timeout=120) as run:
            run.expect_exact("📝 Enter mnemonic to verify: ")
            run.send(line + "\r")
            run.expect_exact(QUESTION)
            run.send(answer + "\r")
            if answer.lower() in ("y", "yes"):
                run.expect_exact("🔑 Enter Master Secret: ")
                run.type_hidden(SECRET + "\r")
                if "-p" not in args:
                    run.expect_exact("Passphrase: ")
                    run.type_hidden(passphrase + "\r")
            status, out = run.finish(120)
            self.assertTrue(run.attributes_restored())
        after = out.split(line, 1)[1]
        # The verdict on a misspelt word names it and its neighbours.
        checked = "\n".join(l for l in krv99test.strip_escapes(after).splitlines()
                            if not l.startswith(("❌ Invalid words", "💡 Did you mean")))
        self.assertEqual(words_left(checked), [], after)
        self.assertNotIn(SECRET, out)
        if passphrase:
            self.assertNotIn(passphrase, out)
        return status, krv99test.strip_escapes(after).replace("\r\n", "\n")

    def assert_verdict(self, got, status, *lines):
        self.assertEqual(got[0], status, got[1])
        self.assertTrue(got[1].endswith("\n".join(lines) + "\n"), got[1])


class CopyCheckBIP39(CopyCheck, unittest.TestCase):
    def test_table(self):
        right = bip39_words(SECRET, "", 12)
        with_passphrase = bip39_words(SECRET, "extra words", 12)
        order, exchanged, a, b = exchangeable()
        wrong = sum(x != y for x, y in zip(right, bip39_words(SECRET, "wrong one", 12)))
        cases = [
            ("matching copy", with_passphrase, "extra words", 0, [MATCH % 12]),
            ("one word swapped", differ(right, 7), "", 1,
             ["❌ Word 7 differs from the words of this Master Secret", OTHER_RIGHT]),
            ("two words swapped", differ(right, 2, 11), "", 1,
             ["❌ Words 2 and 11 differ from the words of this Master Secret", OTHER_RIGHT]),
            ("two words exchanged", exchanged, order, 1,
             ["❌ Words %d and %d differ from the words of this Master Secret" % (a, b), OTHER_RIGHT]),
            ("wrong passphrase", right, "wrong one", 1,
             ["❌ The written copy does not match this Master Secret: %d of 12 words differ" % wrong,
              "   A different Master Secret or passphrase changes every word"]),
        ]
        self.assertGreater(wrong, 6)
        for name, typed, passphrase, status, lines in cases:
            with self.subTest(name):
                self.assert_verdict(self.check(typed, passphrase=passphrase), status, *lines)

    def test_after_invalid_verdicts(self):
        # The check holds the words as typed: a misspelt word differs even
        # where the suggestion for it is the right word.
        right = bip39_words(SECRET, "", 12)
        typo = right[3] + right[3][-1]
        assert typo not in BIP39.wordlist
        misspelt = right[:3] + [typo] + right[4:]
        checksum = breaks_checksum(right, 6)
        both = breaks_checksum(misspelt, 9)
        cases = [
            ("misspelt word", misspelt, "❌ Invalid words: 4:" + typo, ["❌ Word 4 differs from the words of this Master Secret", OTHER_RIGHT]),
            ("checksum", checksum, "❌ Invalid BIP39 checksum", ["❌ Word 6 differs from the words of this Master Secret", OTHER_RIGHT]),
            ("misspelt and another word", both, "❌ Invalid words: 4:" + typo,
             ["❌ Words 4 and 9 differ from the words of this Master Secret", OTHER_RIGHT]),
        ]
        for name, typed, verdict, lines in cases:
            with self.subTest(name):
                got = self.check(typed)
                self.assertIn(verdict + "\n", got[1])
                self.assert_verdict(got, 1, *lines)

    def test_debug_shows_nothing_derived(self):
        got = self.check(bip39_words(SECRET, "", 12), args=["-d"])
        self.assert_verdict(got, 0, MATCH % 12)
        for derived in ("DEBUG", "ntropy", "hecksum"):
            self.assertNotIn(derived, got[1])

    def test_answered_no_ends_as_before(self):
        right = bip39_words(SECRET, "", 12)
        for answer in ("", "n", "no", "x"):
            with self.subTest(answer=answer):
                status, after = self.check(right, answer=answer)
                self.assertEqual(status, 0)
                self.assertTrue(after.endswith(QUESTION + answer + "\n"), after)

    def test_passphrase_from_the_command_line(self):
        typed = bip39_words(SECRET, "extra words", 12)
        self.assert_verdict(self.check(typed, args=["-p", "extra words"]), 0, MATCH % 12)

    def test_refused_secret(self):
        line = " ".join(bip39_words(SECRET, "", 12))
        with PtyRun(["verify"], timeout=60) as run:
            run.expect_exact("📝 Enter mnemonic to verify: ")
            run.send(line + "\r")
            run.expect_exact(QUESTION)
            run.send("y\r")
            for _ in range(3):  # asked again twice, then the check ends
                run.expect_exact("🔑 Enter Master Secret: ")
                run.type_hidden("short\r")
            status, out = run.finish(60)
        self.assertEqual(status, 1)
        self.assertTrue(krv99test.strip_escapes(out).endswith("❌ secret must be at least 8 characters\r\n"), out)


class KnownAnswersBeforeTheCheck(unittest.TestCase):
    def test_a_build_that_computes_wrongly_checks_nothing(self):
        # A copy of the program with one expected value of its known-answer
        # table changed stands for a build that computes PBKDF2 wrongly.
        program = open(BIN, "rb").read()
        expected = b"5d97e8008c6b9a2f53fdacf9bab2d6e7"
        self.assertEqual(program.count(expected), 1)
        with tempfile.TemporaryDirectory() as folder:
            broken = os.path.join(folder, "krv99")
            with open(broken, "wb") as out:
                out.write(program.replace(expected, b"6" + expected[1:]))
            os.chmod(broken, 0o755)
            with PtyRun(["verify"], binary=broken, timeout=30) as run:
                run.expect_exact("📝 Enter mnemonic to verify: ")
                run.send(" ".join(bip39_words(SECRET, "", 12)) + "\r")
                run.expect_exact(QUESTION)
                run.send("y\r")
                status, out = run.finish(30)
        self.assertEqual(status, 1)
        out = krv99test.strip_escapes(out)
        self.assertIn("❌ Known-answer check failed: ", out)
        self.assertIn("; nothing was checked", out)
        self.assertNotIn("Enter Master Secret", out)
        self.assertNotIn("written copy", out)


class CopyCheckKRV99(CopyCheck, unittest.TestCase):
    """Through the real engine (Argon2id over 256 MiB): each case is a
    derivation of some seconds."""

    def test_table(self):
        right = krv99_reference("", 27)
        salted = krv99_reference("pass", 9, 2, "my own salt")
        cases = [
            ("matching copy", right, [], 0, [MATCH % 27]),
            ("one word swapped", differ(right, 5), [], 1,
             ["❌ Word 5 differs from the words of this Master Secret", OTHER_RIGHT]),
            ("stretch, custom salt and passphrase from the command line", salted,
             ["-p", "pass", "--stretch", "2", "--custom-salt", "my own salt"], 0, [MATCH % 9]),
        ]
        for name, typed, args, status, lines in cases:
            with self.subTest(name):
                self.assert_verdict(self.check(typed, args=args), status, *lines)

    def test_ctrl_c_during_the_derivation(self):
        typed = " ".join(krv99_reference("", 27))
        with TmuxRun(["verify"], columns=80, rows=24) as run:
            check_in_tmux(run, typed)
            run.wait_text("Deriving KRV-99 mnemonic")
            run.keys("C-c")
            self.assertEqual(run.status(), 1)
            shown = run.history()
            self.assertIn("Interrupted - memory zeroed", shown)
            self.assertIn("Terminal restored", shown)
            self.assertEqual(words_left(shown.split("VERIFY MNEMONIC", 1)[1]), [], shown)
            self.assertTrue(run.terminal_attributes()[3] & termios.ECHO)
            self.assertTrue(run.terminal_attributes()[3] & termios.ICANON)


def check_in_tmux(run, typed):
    """In a tmux run of verify: `typed` as the mnemonic, yes to the check,
    the test secret and no passphrase."""
    run.wait_text("Enter mnemonic to verify:")
    run.type(typed)
    run.keys("Enter")
    run.wait_text("[y/N]")
    run.type("y")
    run.keys("Enter")
    run.wait_text("Enter Master Secret:")
    run.type_hidden(SECRET)
    run.wait_text("Passphrase:")
    run.type_hidden("")


class ScreenAfterAMismatch(unittest.TestCase):
    def test_no_word_on_the_screen(self):
        typed = differ(bip39_words(SECRET, "", 12), 4, 9)
        with TmuxRun(["verify"], columns=80, rows=24) as run:
            check_in_tmux(run, " ".join(typed))
            self.assertEqual(run.status(), 1)
            shown = run.history()
            screen = run.screen()
        if os.environ.get("KRV99_SHOW_SCREEN"):
            print("\n" + screen)
        self.assertIn("❌ Words 4 and 9 differ from the words of this Master Secret", screen)
        self.assertEqual(words_left(shown.split("VERIFY MNEMONIC", 1)[1]), [], shown)


if __name__ == "__main__":
    unittest.main()
