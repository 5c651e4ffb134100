"""Both engines against independent implementations.

KRV-99 and BIP-39 are recomputed by the shared reference (krv99test.reference:
python3-argon2, python3-cryptography's HKDF, hashlib, python3-mnemonic). The
engines run through the test-only derive_tool.
"""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ.get("KRV99_TEST_LIB") or os.path.join(os.path.dirname(__file__), "..", "lib"))
from krv99test.reference import DEFAULT_SALT, ENGLISH, bip39_mnemonic, krv99_mnemonic  # noqa: E402

KRV99_CASES = [
    {"secret": "correct horse battery staple", "passphrase": "", "words": 27},
    {"secret": "Cr\u00e8me br\u00fbl\u00e9e 42", "passphrase": "caf\u00e9 \u00fcber", "words": 12},
    {"secret": "\u041f\u0430\u0440\u043e\u043b\u044c-\u041a\u043b\u044e\u0447 \u0663\u2460", "passphrase": "",
     "words": 9},
    {"secret": "correct horse battery staple", "passphrase": "extra words", "words": 9, "stretch": 2},
    {"secret": "correct horse battery staple", "passphrase": "", "words": 9, "salt": "my-own-salt"},
    {"secret": "\uff53\uff45\uff43\uff52\uff45\uff54 \u2163 k", "passphrase": "\u00c5ngstr\u00f6m", "words": 99,
     "stretch": -3},
]

BIP39_CASES = [
    {"secret": "correct horse battery staple", "passphrase": "", "words": 12},
    {"secret": "correct horse battery staple", "passphrase": "", "words": 24},
    {"secret": "Cr\u00e8me br\u00fbl\u00e9e 42", "passphrase": "caf\u00e9 \u00fcber", "words": 24},
    {"secret": "\u041f\u0430\u0440\u043e\u043b\u044c \u2460\uff21", "passphrase": "\uff50\uff41\uff53\uff53",
     "words": 12},
    {"secret": "x", "passphrase": "TREZOR", "words": 12},
    {"secret": "", "passphrase": "", "words": 24},
    {"secret": "correct horse battery staple", "passphrase": "", "words": 12, "salt": "my-own-salt"},
]


class CrossCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cases = [dict(c, scheme="krv99") for c in KRV99_CASES] + [dict(c, scheme="bip39") for c in BIP39_CASES]
        out = subprocess.run([os.environ["DERIVE_TOOL"]], input=json.dumps(cases), capture_output=True,
                             text=True, check=True, timeout=600).stdout
        results = json.loads(out)
        cls.krv99_results = results[:len(KRV99_CASES)]
        cls.bip39_results = results[len(KRV99_CASES):]

    def test_krv99(self):
        for case, got in zip(KRV99_CASES, self.krv99_results):
            with self.subTest(case=case):
                expected = krv99_mnemonic(case["secret"], case["passphrase"], case["words"], case.get("stretch", 0),
                                          case.get("salt", DEFAULT_SALT))
                self.assertEqual(got, {"mnemonic": expected})

    def test_bip39(self):
        for case, got in zip(BIP39_CASES, self.bip39_results):
            with self.subTest(case=case):
                expected = bip39_mnemonic(case["secret"], case["passphrase"], case["words"])
                self.assertEqual(got, {"mnemonic": expected})
                self.assertTrue(ENGLISH.check(expected))


if __name__ == "__main__":
    unittest.main()
