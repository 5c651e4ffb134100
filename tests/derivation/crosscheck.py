"""Both engines against independent implementations.

KRV-99 is recomputed from its definition with python3-argon2 (libargon2 via
argon2-cffi), python3-cryptography's HKDF and hashlib; BIP-39 with
python3-mnemonic. The engines run through the test-only derive_tool.
"""
import hashlib
import json
import os
import subprocess
import unicodedata
import unittest

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from mnemonic import Mnemonic

DEFAULT_SALT = "PXL-42-FIXEDSEEDVALUE-ZQN"
ENGLISH = Mnemonic("english")
WORDS = ENGLISH.wordlist


def hkdf(ikm, salt, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(ikm)


def krv99(secret, passphrase, count, stretch=0, app_salt=DEFAULT_SALT):
    s = unicodedata.normalize("NFKD", secret).encode()
    p = unicodedata.normalize("NFKD", passphrase).encode()
    text = b"|".join([app_salt.encode(), s, str(count).encode(), b"KRV99", p, str(stretch).encode()])
    salt = hkdf(text, None, b"KRV99-salt-derivation", 32)
    key = hash_secret_raw(s + p, salt, time_cost=8, memory_cost=262144, parallelism=4,
                          hash_len=64, type=Type.ID, version=19)
    for i in range(max(stretch, 0)):
        key = hashlib.sha256(key + i.to_bytes(4, "big")).digest()[:32]
    entropy = hkdf(key, salt, b"KRV99-word-derivation", 4 * count)
    picks = []
    for i in range(count):
        v = int.from_bytes(entropy[4 * i:4 * i + 4], "big")
        picks.append(WORDS[(v ^ (i * 0x9E3779B1 & 0xFFFFFFFF)) % 2048])
    return " ".join(picks)


def bip39(secret, passphrase, count):
    seed = Mnemonic.to_seed(secret, passphrase)
    return ENGLISH.to_mnemonic(seed[:16 if count == 12 else 32])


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
                expected = krv99(case["secret"], case["passphrase"], case["words"], case.get("stretch", 0),
                                 case.get("salt", DEFAULT_SALT))
                self.assertEqual(got, {"mnemonic": expected})

    def test_bip39(self):
        for case, got in zip(BIP39_CASES, self.bip39_results):
            with self.subTest(case=case):
                expected = bip39(case["secret"], case["passphrase"], case["words"])
                self.assertEqual(got, {"mnemonic": expected})
                self.assertTrue(ENGLISH.check(expected))


if __name__ == "__main__":
    unittest.main()
