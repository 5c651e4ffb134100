"""The same Master Secret is taken or refused alike, and gives the same words,
piped, typed at a terminal and sent to the JSON API: its rules are judged on
the text as each path read it (the engine normalises afterwards), and every
path has the same longest secret and passphrase. Piped answers that would
give other words typed (a byte-order mark, trimmed white space) are said on
standard error. Words are checked against the independent reference."""

import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test.reference import bip39_words, krv99_words  # noqa: E402
from krv99test.terminal import Job  # noqa: E402
from krv99test.web import Server  # noqa: E402

LONGEST = 64 * 1024
BIP39_12 = ["-m", "bip39", "-w", "12"]
WHITE, RESET = "\x1b[38;5;15m", "\x1b[0m"
TOO_LONG = "❌ Input line too long: more than 65536 bytes - nothing was kept"
BOM_WARNING = ("⚠️  The piped Master Secret starts with a byte-order mark (U+FEFF), which is part of it: a file "
               "saved with one gives other words than the same text typed\n")


def trim_warning(what):
    return "⚠️  White space at the start or end of the piped %s was dropped: typed at a terminal it is kept and " \
           "gives other words\n" % what


# Secrets whose NFKD form would break a rule their text as typed meets: six
# letters, "-123", eight ASCII digits; then the longest secret, and one byte
# more.
ACCEPTED = ("\u338f\u338f\u338f", "-\uff11\uff12\uff13", "\uff11\uff12\uff13\uff14\uff15\uff16\uff17\uff18",
            "s" * (LONGEST - 1) + "x")
OVER = "s" * LONGEST + "x"


def piped(args, text):
    """krv99 with `text` on a pipe: (status, standard output, standard error)."""
    proc = subprocess.run([krv99test.program(), *args], input=text.encode(), capture_output=True, timeout=120,
                          env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def plain_words(output):
    found = dict((int(n), w) for n, w in re.findall(r"(\d+)\. ([a-z]+)", output))
    return [found[i + 1] for i in range(len(found))]


def typed(secret, passphrase=""):
    """`derive` in bip39 mode at a terminal: (status, everything written)."""
    job = Job(BIP39_12 + ["derive"])
    try:
        job.expect("Enter Master Secret: ", limit=30)
        job.wait_echo(False, limit=30)
        job.send(secret + "\r")
        if job.expect_any((TOO_LONG, "Passphrase: ", "❌"), limit=60) == "Passphrase: ":
            at = job.expect("Passphrase: ", limit=30)
            job.wait_echo(False, limit=30)
            job.send(passphrase + "\r")
            for b in range(4):
                at = job.expect("> ", job.expect("Batch %d/4" % (b + 1), at, limit=60), limit=30)
                job.send("\r")
        return job.finish(limit=60), job.output
    finally:
        job.close()


class Piped(unittest.TestCase):
    def test_rules_on_the_text_as_read(self):
        for secret in ACCEPTED:
            with self.subTest(secret=secret[:12]):
                status, out, err = piped(BIP39_12 + ["derive"], secret + "\n\n")
                self.assertEqual((status, err), (0, ""), out[-400:])
                self.assertEqual(plain_words(out), bip39_words(secret, "", 12))
        status, out, _ = piped(BIP39_12 + ["derive"], OVER + "\n\n")
        self.assertEqual(status, 1)
        self.assertIn(TOO_LONG, out)
        self.assertNotIn("YOUR MNEMONIC", out)

    def test_warnings_for_answers_that_typed_give_other_words(self):
        secret = "correct horse battery"
        cases = (  # piped text, what the engine gets (secret, passphrase), standard error
            (secret + "\n\n", secret, "", ""),
            (secret + "\r\n\r\n", secret, "", ""),  # a CR LF line end is no white space of the answer
            ("\ufeff" + secret + "\n\n", "\ufeff" + secret, "", BOM_WARNING),
            ("  " + secret + "\t\n\n", secret, "", trim_warning("Master Secret")),
            ("\ufeff " + secret + "\n\n", "\ufeff " + secret, "", BOM_WARNING),  # U+FEFF is no white space
            (secret + "\n pass phrase\u3000\n", secret, "pass phrase", trim_warning("passphrase")),
            ("\u00a0" + secret + "\n\n", secret, "", trim_warning("Master Secret")),
        )
        for text, want_secret, want_passphrase, want_err in cases:
            with self.subTest(text=text):
                status, out, err = piped(BIP39_12 + ["derive"], text)
                self.assertEqual((status, err), (0, want_err), out[-400:])
                self.assertEqual(plain_words(out), bip39_words(want_secret, want_passphrase, 12))


class Typed(unittest.TestCase):
    def test_rules_on_the_text_as_typed(self):
        for secret in ACCEPTED:
            with self.subTest(secret=secret[:12]):
                status, out = typed(secret)
                self.assertEqual(status, 0, out[-600:])
                self.assertEqual(re.findall(re.escape(WHITE) + r"([a-z]+) *" + re.escape(RESET), out),
                                 bip39_words(secret, "", 12))
        status, out = typed(OVER)
        self.assertEqual(status, 1)
        self.assertIn(TOO_LONG, out)


class Api(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def generate(self, secret, passphrase=""):
        body = json.dumps({"secret": secret, "passphrase": passphrase, "mode": 1, "wordCount": 12}).encode()
        return self.server.generate(body, timeout=60)

    def test_same_rules_as_the_program(self):
        for secret in ACCEPTED:
            with self.subTest(secret=secret[:12]):
                self.assertEqual(self.generate(secret),
                                 (200, {"success": True, "result": " ".join(bip39_words(secret, "", 12))}))
        self.assertEqual(self.generate(OVER), (200, {"success": False, "error": "secret must be at most 65536 bytes"}))
        self.assertEqual(self.generate("correct horse battery", "p" * (LONGEST + 1)),
                         (200, {"success": False, "error": "passphrase must be at most 65536 bytes"}))

    def test_longest_texts_fit_the_body_however_escaped(self):
        # Every byte a control character: JSON writes each as \u0001, six bytes.
        secret, passphrase = "\x01" * LONGEST, "\x02" * LONGEST
        body = json.dumps({"secret": secret, "passphrase": passphrase, "mode": 1, "wordCount": 12}).encode()
        self.assertGreater(len(body), 12 * LONGEST)
        self.assertEqual(self.server.generate(body, timeout=60),
                         (200, {"success": True, "result": " ".join(bip39_words(secret, passphrase, 12))}))


class Krv99(unittest.TestCase):
    def test_engine_judges_the_text_as_read(self):
        # The KRV-99 engine checks the secret itself: it must see the text as
        # read, not an NFKD form of eight ASCII digits.
        secret = "\uff11\uff12\uff13\uff14\uff15\uff16\uff17\uff18"
        status, out, err = piped(["-w", "9", "derive"], secret + "\n\n")
        self.assertEqual((status, err), (0, ""), out[-400:])
        self.assertEqual(plain_words(out), krv99_words(secret, "", 9))


if __name__ == "__main__":
    unittest.main()
