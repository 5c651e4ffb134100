"""A published vector file through the built program.

krv99-vectors-v1.json: every case the command line can express through a
piped derive, and the bip39 cases also through the web API. Left to the
engine test: word count 0, which the command line reads as "no count given",
and 2040, whose display would draw 680 batches.

krv99-vectors-v2.json: each case's "piped" and "api" paths, which say what
that path answers for the case's inputs (words, or the start of a refusal).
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
    return [] if salt in (DEFAULT_SALT, "") else ["--custom-salt=" + salt]


def expected(case, path):
    """What `path` answers for the case: {"words": ...} or {"refused": ...};
    None when the path cannot express it. A v1 case gives its words on
    every path that takes it."""
    if "paths" in case:
        return case["paths"].get(path)
    return {"words": case["words"]}


def derive_piped(case):
    """The words the piped derive shows, in order, the exit status and
    everything it wrote."""
    args = ["-m", case["scheme"], "-w", str(case["wordCount"])] + salt_args(case)
    if case["scheme"] == "krv99":
        args.append("--stretch=%d" % case["stretch"])
    stdin = case["secret"]["utf8"] + "\n" + case["passphrase"]["utf8"] + "\n"
    env = dict(os.environ, TERM="dumb")
    proc = subprocess.run([krv99test.program()] + args + ["derive"], input=stdin.encode("utf-8"), capture_output=True,
                          env=env, timeout=LIMIT)
    shown = {}
    output = proc.stdout.decode("utf-8", "replace")
    for position, word in SHOWN_WORD.findall(output):
        shown.setdefault(int(position), word)
    return proc.returncode, " ".join(shown[i] for i in sorted(shown)), output + proc.stderr.decode("utf-8", "replace")


class PublishedVectors(unittest.TestCase):
    def test_piped_derive(self):
        cases = [c for c in CASES if c["wordCount"] not in (0, 2040) and expected(c, "piped")]
        self.assertGreaterEqual(len(cases), 25 if VECTORS["formatVersion"] == 1 else 10)
        for case in cases:
            with self.subTest(case=case["id"]):
                status, words, output = derive_piped(case)
                want = expected(case, "piped")
                if "words" in want:
                    self.assertEqual(status, 0, output[-2000:])
                    self.assertEqual(words, want["words"])
                else:
                    self.assertNotEqual(status, 0)
                    self.assertEqual(words, "")
                    self.assertIn(want["refused"], output)

    def test_web_api(self):
        # v1's KRV-99 cases reach the same engine as the piped derive; its
        # bip39 cases run here, and every case v2 gives the API.
        if VECTORS["formatVersion"] == 1:
            cases = [c for c in CASES if c["scheme"] == "bip39"]
        else:
            cases = [c for c in CASES if expected(c, "api")]
        self.assertTrue(cases)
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
                                                         "mode": 1 if case["scheme"] == "bip39" else 0,
                                                         "wordCount": case["wordCount"]}, timeout=LIMIT)
                        want = expected(case, "api")
                        self.assertIsInstance(reply, dict, reply)
                        if "words" in want:
                            self.assertEqual(status, 200)
                            self.assertEqual(reply.get("result"), want["words"], reply)
                        else:
                            self.assertIs(reply.get("success"), False, reply)
                            self.assertTrue(reply.get("error", "").startswith(want["refused"]), reply)
            finally:
                server.stop()


if __name__ == "__main__":
    unittest.main()
