"""The published vectors (vectors/krv99-vectors-v1.json) through the built
program: every case the command line can express through a piped derive, and
the bip39 cases also through the web API.

Left to the engine test: word count 0, which the command line reads as "no
count given", and 2040, whose display would draw 680 batches.
"""
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
import krv99test  # noqa: E402
from krv99test import web as webtest  # noqa: E402
from krv99test.reference import DEFAULT_SALT  # noqa: E402

LIMIT = 300  # seconds; only ever reached when something is broken

with open(os.environ["KRV99_VECTORS"], encoding="utf-8") as f:
    VECTORS = json.load(f)
CASES = VECTORS["cases"]
SHOWN_WORD = re.compile(r"(\d+)\. ([a-z]+) ")


def salt_args(case):
    salt = case["applicationSalt"]["utf8"]
    return [] if salt == DEFAULT_SALT else ["--custom-salt=" + salt]


def derive_piped(case):
    """The words the piped derive shows, in order, and the exit status."""
    args = ["-m", case["scheme"], "-w", str(case["wordCount"])] + salt_args(case)
    if case["scheme"] == "krv99":
        args.append("--stretch=%d" % case["stretch"])
    stdin = case["secret"]["utf8"] + "\n" + case["passphrase"]["utf8"] + "\n"
    env = dict(os.environ, TERM="dumb")
    proc = subprocess.run([krv99test.program()] + args + ["derive"], input=stdin.encode("utf-8"), capture_output=True,
                          env=env, timeout=LIMIT)
    shown = {}
    for position, word in SHOWN_WORD.findall(proc.stdout.decode("utf-8")):
        shown.setdefault(int(position), word)
    return proc.returncode, " ".join(shown[i] for i in sorted(shown))


class PublishedVectors(unittest.TestCase):
    def test_piped_derive(self):
        cases = [c for c in CASES if c["wordCount"] not in (0, 2040)]
        self.assertGreaterEqual(len(cases), 25)
        for case in cases:
            with self.subTest(case=case["id"]):
                status, words = derive_piped(case)
                self.assertEqual(status, 0)
                self.assertEqual(words, case["words"])

    def test_web_api_bip39(self):
        cases = [c for c in CASES if c["scheme"] == "bip39"]
        for salt in sorted({c["applicationSalt"]["utf8"] for c in cases}):
            group = [c for c in cases if c["applicationSalt"]["utf8"] == salt]
            port = webtest.free_port()
            server = webtest.Server(["--listen", "127.0.0.1:%d" % port] + salt_args(group[0]), port=port)
            try:
                self.assertIsNotNone(server.token, server.banner)
                for case in group:
                    with self.subTest(case=case["id"]):
                        status, reply = server.generate({"secret": case["secret"]["utf8"],
                                                         "passphrase": case["passphrase"]["utf8"],
                                                         "mode": 1, "wordCount": case["wordCount"]}, timeout=LIMIT)
                        self.assertEqual(status, 200)
                        self.assertEqual(reply.get("result"), case["words"], reply)
            finally:
                server.stop()


if __name__ == "__main__":
    unittest.main()
