"""No word is cut at the window's edge: every line the flows, verify and their
warnings write, rendered by tmux at 80 and at 50 columns, breaks between
words. A line the terminal had to wrap itself (tmux marks such rows) is one
the program wrote wider than the window; only the banner's fixed text may be
one."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
from krv99test.reference import bip39_words  # noqa: E402
from krv99test.tmux import TmuxRun  # noqa: E402

SECRET = "correct horse battery"
WAIT = 10
BANNER = os.path.join(os.path.dirname(__file__), "..", "cmd", "banner.txt")


def unversioned(line):
    return re.sub(r"v(@KRV99_VERSION@|[0-9][^ ]*)", "v", line.strip())


def banner_lines():
    with open(BANNER) as f:
        return [unversioned(line) for line in f if line.strip()]


def terminal_wrapped(run):
    """The lines of the screen and its scrollback that tmux wrapped."""
    rows = run.history_rows()
    joined = run.history().split("\n")
    wrapped, i = [], 0
    for line in joined:
        if i >= len(rows):
            break
        acc, start = rows[i], i
        while acc.rstrip() != line.rstrip() and i + 1 < len(rows):
            i += 1
            acc += rows[i]
        if i > start:
            wrapped.append(line)
        i += 1
    return wrapped


class Run(TmuxRun):
    def __init__(self, args, columns):
        super().__init__(args, columns=columns, rows=24, timeout=WAIT)

    def history_rows(self):
        import subprocess
        return subprocess.run(self.base + ["capture-pane", "-p", "-S", "-", "-t", "t"], capture_output=True,
                              text=True).stdout.split("\n")

    def count(self, text, n):
        self.wait_screen(lambda s: self.history().count(text) >= n)

    def hidden(self, text, label, n):
        """`text` and Enter at the `n`th `label` prompt."""
        self.count(label, n)
        self.type_hidden(text)

    def answer(self, text, label, n):
        self.count(label, n)
        self.type(text)
        self.keys("Enter")


class NoWordCut(unittest.TestCase):
    def check(self, run, texts, typed=()):
        """`texts` were shown; no line was wrapped by the terminal but the
        banner's and those ending in the visible answers `typed` (the
        terminal's echo, not the program's text)."""
        history = run.history()
        flowing = " ".join(history.split())
        for text in texts:
            self.assertIn(" ".join(text.split()), flowing)
        banner = banner_lines()
        cut = [line for line in terminal_wrapped(run)
               if unversioned(line) not in banner and not any(line.endswith(t) for t in typed)]
        self.assertEqual(cut, [], history)

    def test_generate(self):
        for columns in (80, 50):
            with self.subTest(columns=columns), Run(["-m", "bip39", "generate"], columns) as run:
                run.answer("15", "valid: 12, 24", 1)  # refused, asked again
                run.answer("12 words", "valid: 12, 24", 2)  # said how it was read
                field, confirm = "   Master Secret:", "Confirm Master Secret:"
                run.hidden("short", field, 1)  # too short
                run.hidden("correct\x1b[Dx", field, 2)  # arrow key: the same prompt again
                run.hidden(" " + SECRET, field, 3)  # edge space
                run.hidden("other secret", confirm, 1)  # differ
                run.hidden("password1", field, 4)
                run.hidden("password1", confirm, 2)
                run.answer("n", "[y/N]", 1)  # weak, declined
                run.count(field, 5)
                run.wait_echo_off()
                run.type(SECRET + "\rx")  # a paste with text after its line end
                run.hidden(SECRET, confirm, 3)
                run.hidden("pass one", "   Passphrase:", 1)
                run.hidden("pass two", "Confirm passphrase:", 1)  # differ
                run.hidden("pass one", "   Passphrase:", 2)
                run.hidden("pass one", "Confirm passphrase:", 2)
                for batch in range(1, 5):
                    run.wait_text("Batch %d/4" % batch)
                    run.keys("Enter")
                self.assertEqual(run.status(), 0)
                self.check(run, [
                    "❌ For mode bip39, word count must be", "⚠️  Not plain decimal digits",
                    "❌ secret must be at least 8", "❌ Arrow keys", "⚠️  It begins or ends with spaces",
                    "❌ The two Master Secrets differ", "⚠️  Weak Master Secret", "❌ Weak Master Secret not used",
                    "⚠️  Text that came after", "✅ Master Secret strength", "❌ The two passphrases differ",
                    "📝 To derive these words again", "⚠️  You used a passphrase"], typed=["12 words"])

    def test_refusals_and_titles(self):
        # Each run ends at its refusal; Ctrl+D at the hidden prompt ends it.
        cases = [
            (["-w", "2041", "derive"], None, "❌ Word count 2041 cannot be derived"),
            (["-w", "9", "--stretch", "1", "generate"], "Master Secret:", "🔐 KRV-99 MNEMONIC GENERATOR"),
            (["derive"], "Enter Master Secret:", "🔐 DERIVE KRV-99 MNEMONIC [Stretch: 0]"),
            (["-m", "bip39", "derive"], "Enter Master Secret:", "🔐 DERIVE MNEMONIC [Mode: BIP39]"),
        ]
        for columns in (80, 50):
            for args, prompt, text in cases:
                with self.subTest(columns=columns, args=args), Run(args, columns) as run:
                    if prompt:
                        run.count(prompt, 1)
                        run.wait_echo_off()
                        run.keys("C-d")
                    self.assertEqual(run.status(), 1)
                    self.check(run, [text])

    def test_verify(self):
        other = " ".join(bip39_words("another secret here", "", 12))
        misspelt = other.replace(other.split(" ")[2], other.split(" ")[2][:-1] + "q", 1)
        cases = [
            # typed line, then Master Secret to check against (None: no check)
            (misspelt, None, "💡 Did you mean"),
            (" ".join(["abandon"] * 12), None, "⚠️  A KRV-99 mnemonic of 12 words has no checksum"),
            (other, SECRET, "changes every word"),
        ]
        for columns in (80, 50):
            for line, secret, text in cases:
                with self.subTest(columns=columns, line=line[:20]), Run(["verify"], columns) as run:
                    run.answer(line, "Enter mnemonic to verify: ", 1)
                    # The check is offered after every verdict whose count can be derived.
                    if secret:
                        run.answer("y", "[y/N]", 1)
                        run.hidden(secret, "Enter Master Secret:", 1)
                        run.hidden("", "Passphrase:", 1)
                    else:
                        run.answer("n", "[y/N]", 1)
                    self.assertEqual(run.status(), 1)
                    self.check(run, [text])


if __name__ == "__main__":
    unittest.main(verbosity=2)
