"""The published vectors (vectors/krv99-vectors-v1.json) through the built
program: every case the command line can express through a piped derive, and
the bip39 cases also through the web API.

Left to the engine test: word count 0, which the command line reads as "no
count given", and 2040, whose display would draw 680 batches.
"""
import http.client
import json
import os
import re
import socket
import subprocess
import time
import unittest

BIN = os.environ["KRV99_BIN"]
DEFAULT_SALT = "PXL-42-FIXEDSEEDVALUE-ZQN"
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
    proc = subprocess.run([BIN] + args + ["derive"], input=stdin.encode("utf-8"), capture_output=True,
                          env=env, timeout=LIMIT)
    shown = {}
    for position, word in SHOWN_WORD.findall(proc.stdout.decode("utf-8")):
        shown.setdefault(int(position), word)
    return proc.returncode, " ".join(shown[i] for i in sorted(shown))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebService:
    """krv99 serving on a free loopback port; stopped on exit."""

    def __init__(self, extra_args):
        self.port = free_port()
        self.proc = subprocess.Popen([BIN, "--listen", "127.0.0.1:%d" % self.port] + extra_args,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, PATH="/nonexistent", TERM="dumb"))
        out = b""
        while b"token=" not in out or not out.endswith(b"\n"):
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                raise AssertionError("the web service ended: %r" % out)
            out += chunk
        self.token = re.search(rb"token=([0-9a-f]{64})", out).group(1).decode()
        # The banner comes before the socket listens.
        deadline = time.monotonic() + LIMIT
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise
                time.sleep(0.05)

    def derive(self, body):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=LIMIT)
        try:
            conn.request("POST", "/api/generate?token=" + self.token, body=json.dumps(body),
                         headers={"Content-Type": "application/json"})
            reply = conn.getresponse()
            return reply.status, json.loads(reply.read())
        finally:
            conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()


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
            with WebService(salt_args(group[0])) as service:
                for case in group:
                    with self.subTest(case=case["id"]):
                        status, reply = service.derive({"secret": case["secret"]["utf8"],
                                                        "passphrase": case["passphrase"]["utf8"],
                                                        "mode": 1, "wordCount": case["wordCount"]})
                        self.assertEqual(status, 200)
                        self.assertEqual(reply.get("result"), case["words"], reply)


if __name__ == "__main__":
    unittest.main()
