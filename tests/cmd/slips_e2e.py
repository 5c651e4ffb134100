"""Command-line slips that would silently give other words: options after the
command, a second argument to derive, an unquoted passphrase of several words
to generate, options without effect in bip39 mode,
word counts the engine refuses; and --version. One table of argument lists ->
(status, first line on standard error, words shown, whether standard input
was read)."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test.reference import bip39_words  # noqa: E402

SECRET = "Correct-Horse-99"
KRV99_COUNTS = "9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99"
AFTER = " given after the command: options go before the command"
DERIVE_ARG = "derive takes no passphrase argument: give it with --passphrase before the command, or at the prompt"
GENERATE_ARGS = ("generate takes one passphrase argument, not %d: quote a passphrase with spaces, or give it with "
                 "--passphrase before the command")
RANGE = ("❌ Word count %d cannot be derived: in mode krv99, derive takes 1 to 2040 words (0 or none: the "
         "default, 27)")
USAGE = "  krv99 [--mode <mode>]"


def run(args):
    """(status, stdout, stderr, bytes of standard input consumed). Input is a
    file, so its shared offset shows whether anything was read; a session of
    its own keeps the display off any controlling terminal."""
    with tempfile.TemporaryFile() as stdin:
        stdin.write((SECRET + "\n\n").encode())
        stdin.seek(0)
        p = subprocess.run([krv99test.program(), *args], stdin=stdin, capture_output=True, timeout=120,
                           start_new_session=True)
        consumed = os.lseek(stdin.fileno(), 0, os.SEEK_CUR)
    return p.returncode, p.stdout.decode(), p.stderr.decode(), consumed


def shown_words(out):
    shown = {int(n): w for n, w in re.findall(r"\b(\d+)\. ([a-z]+)\b", out)}
    return [shown[i] for i in range(1, len(shown) + 1)] if shown else None


# A refused option: status 2, one line naming it, nothing shown or read.
REFUSED_OPTIONS = [
    (["-p", "xx"], "-p"), (["--passphrase", "xx"], "--passphrase"), (["-p=xx"], "-p"),
    (["--passphrase=xx"], "--passphrase"), (["--p"], "--p"), (["--words=12"], "--words"), (["-w", "12"], "-w"),
    (["-m", "bip39"], "-m"), (["--mode=bip39"], "--mode"), (["-d"], "-d"), (["--debug=false"], "--debug"),
    (["--web"], "--web"), (["--web", "external"], "--web"), (["-web-mode", "external"], "-web-mode"),
    (["--custom-salt", "s"], "--custom-salt"), (["--stretch=3"], "--stretch"), (["--trust-proxy"], "--trust-proxy"),
    (["--listen", "127.0.0.1:1"], "--listen"), (["--help=true"], "--help"), (["-h=1"], "-h"),
    (["--version"], "--version"),
]
COMMANDS = [["generate"], ["derive"], ["-m", "bip39", "generate"], ["-m", "bip39", "derive"], ["verify"],
            ["validate"], ["help"], ["nope"]]

VERSION_RE = re.compile(r"\[v([^\]]+)\]")

# args, status, first line on standard error ("" for none), words (None: none
# shown; an int: that many; a list: exactly these), standard input read,
# a line standard output must hold.
CASES = [
    *[(cmd + extra, 2, "option " + name + AFTER, None, False, None) for cmd in COMMANDS for extra, name in REFUSED_OPTIONS],
    # The option after a plain-argument passphrase is refused as well.
    (["generate", "pw", "-d"], 2, "option -d" + AFTER, None, False, None),
    # Help after the command: the usage, status 0, nothing read; with another
    # option beside it, that option is refused.
    *[(cmd + [h], 0, "", None, False, "__usage__") for cmd in COMMANDS for h in ("-h", "--help", "-help")],
    (["generate", "pw", "--help"], 0, "", None, False, "__usage__"),
    (["generate", "--help", "-p", "x"], 2, "option -p" + AFTER, None, False, None),
    # A plain argument that names no option is still generate's passphrase.
    (["-m", "bip39", "-w", "12", "generate", "pw"], 0, "", bip39_words(SECRET, "pw", 12), True, None),
    (["-m", "bip39", "-w", "12", "generate", "-x"], 0, "", bip39_words(SECRET, "-x", 12), True, None),
    (["-m", "bip39", "-w", "12", "generate", "---p"], 0, "", bip39_words(SECRET, "---p", 12), True, None),
    # An unquoted passphrase of several words: none of its pieces is echoed.
    (["generate", "my", "pass", "phrase"], 2, GENERATE_ARGS % 3, None, False, None),
    (["-m", "bip39", "generate", "my", "pass"], 2, GENERATE_ARGS % 2, None, False, None),
    (["-p", "pw", "generate", "my", "pass"], 2, GENERATE_ARGS % 2, None, False, None),
    # A second argument to derive.
    (["derive", "pw"], 2, DERIVE_ARG, None, False, None),
    (["-m", "bip39", "derive", "pw"], 2, DERIVE_ARG, None, False, None),
    (["-p", "pw", "derive", "pw"], 2, DERIVE_ARG, None, False, None),
    # Options without effect in bip39 mode: a warning, the same words.
    (["-m", "bip39", "--custom-salt", "pepper", "derive"], 0, "⚠️  --custom-salt has no effect in bip39 mode",
     bip39_words(SECRET, "", 24), True, None),
    (["-m", "bip39", "--stretch", "5", "derive"], 0, "⚠️  --stretch has no effect in bip39 mode",
     bip39_words(SECRET, "", 24), True, None),
    (["-m", "bip39", "-w", "12", "--stretch=1", "-p", "pw", "generate"], 0,
     "⚠️  --stretch has no effect in bip39 mode", bip39_words(SECRET, "pw", 12), True, None),
    (["-m", "bip39", "--custom-salt=", "derive"], 0, "", bip39_words(SECRET, "", 24), True, None),
    # Word counts: refused before the secret is asked, with the texts of old.
    (["-w", "-9", "generate"], 1, "", None, False, "❌ For mode krv99, word count must be: " + KRV99_COUNTS),
    (["-w", "2041", "generate"], 1, "", None, False, "❌ For mode krv99, word count must be: " + KRV99_COUNTS),
    (["-w", "10", "generate"], 1, "", None, False, "❌ For mode krv99, word count must be: " + KRV99_COUNTS),
    (["-w", "-9", "derive"], 1, "", None, False, RANGE % -9),
    (["-w", "2041", "derive"], 1, "", None, False, RANGE % 2041),
    (["-w", "99999", "derive"], 1, "", None, False, RANGE % 99999),
    (["-w", "10", "derive"], 0, "⚠️  10 words is not a krv99 length that generate offers (" + KRV99_COUNTS + ")",
     10, True, None),
    # Another spelling than plain decimal: bound, and said with the number used.
    (["-m", "bip39", "-w", "014", "derive"], 0, "⚠️  -w 014 is read as the octal (a leading 0) number 12: 12 is used",
     bip39_words(SECRET, "", 12), True, None),
    (["-m", "bip39", "-w", "10", "derive"], 1, "", None, False,
     "❌ Failed to derive mnemonic: invalid BIP39 word count: 10 (must be 12 or 24)"),
    (["-m", "bip39", "-w", "-9", "generate"], 1, "", None, False, "❌ For mode bip39, word count must be: 12, 24"),
    # --version, in both spellings, before a command too.
    (["--version"], 0, "", None, False, "krv99 {version}"),
    (["-version"], 0, "", None, False, "krv99 {version}"),
    (["--version", "generate"], 0, "", None, False, "krv99 {version}"),
]


class Slips(unittest.TestCase):
    def test_table(self):
        version = VERSION_RE.search(run(["--help"])[1]).group(1)
        for args, status, err_line, words, read, out_line in CASES:
            with self.subTest(args=args):
                code, out, err, consumed = run(args)
                self.assertEqual(code, status, out[-300:] + err)
                self.assertEqual(err.split("\n")[0], err_line)
                if status == 2:
                    self.assertEqual((err.count("\n"), out), (1, ""))  # one line, no usage text
                got = shown_words(out)
                if isinstance(words, int):
                    self.assertEqual(len(got or []), words, out[-300:])
                else:
                    self.assertEqual(got, words, out[-300:])
                self.assertEqual(consumed > 0, read, consumed)
                if out_line == "__usage__":
                    self.assertTrue(any(line.startswith(USAGE) for line in out.split("\n")), out[:300])
                    self.assertNotIn("VESK", out)  # no flow started
                elif out_line is not None:
                    self.assertIn(out_line.format(version=version), out.split("\n"))

    def test_version_is_the_whole_output(self):
        version = VERSION_RE.search(run(["--help"])[1]).group(1)
        self.assertEqual(run(["--version"])[:3], (0, "krv99 " + version + "\n", ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
