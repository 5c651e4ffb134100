#!/usr/bin/python3
"""Prints the expected values of the built-in known-answer check
(derivation/self_test.cpp, kBuiltInAnswers), computed with independent
implementations: hashlib (BLAKE2b, SHA-256, PBKDF2-HMAC-SHA512), libargon2
through python3-argon2, python3-cryptography's HKDF and python3-mnemonic.

The inputs here must match the ones in derivation/self_test.cpp.
"""
import hashlib
import unicodedata

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from mnemonic import Mnemonic

WORDS = Mnemonic("english").wordlist

# Inputs (self_test.cpp builds the same bytes).
BLAKE_INPUT = bytes(i & 0xFF for i in range(200))   # crosses a 128-byte block
ARGON_PASSWORD = b"krv99 known answer"
ARGON_SALT = bytes(range(32))
HKDF_IKM = b"krv99 known answer ikm"
HKDF_SALT = bytes(range(32, 64))
HKDF_INFO = b"KRV99-word-derivation"
STRETCH_KEY = bytes(range(64))
PICK_ENTROPY = hashlib.sha256(b"krv99 word pick").digest() + hashlib.sha256(b"krv99 word pick 2").digest()[:16]
BIP39_SECRET, BIP39_PASSPHRASE = "krv99 known answer", "pass"
# Angstrom sign, full-width n, composed e acute, ideographic space, circled 1.
NFKD_INPUT = "\u212b\uff4e\u00e9\u3000\u2460"


def hkdf(ikm, salt, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(ikm)


def pick(entropy, count):
    out = []
    for i in range(count):
        v = int.from_bytes(entropy[4 * i:4 * i + 4], "big")
        out.append(WORDS[(v ^ (i * 0x9E3779B1 & 0xFFFFFFFF)) % 2048])
    return " ".join(out)


def stretch(key, rounds):
    for i in range(rounds):
        key = hashlib.sha256(key + i.to_bytes(4, "big")).digest()
    return key


answers = {
    "blake2b64": hashlib.blake2b(BLAKE_INPUT, digest_size=64).hexdigest(),
    "blake2b32": hashlib.blake2b(BLAKE_INPUT, digest_size=32).hexdigest(),
    "argon2id": hash_secret_raw(ARGON_PASSWORD, ARGON_SALT, time_cost=2, memory_cost=256, parallelism=4,
                                hash_len=64, type=Type.ID, version=19).hex(),
    "hkdfNoSalt": hkdf(HKDF_IKM, None, b"KRV99-salt-derivation", 32).hex(),
    "hkdfSalted": hkdf(HKDF_IKM, HKDF_SALT, HKDF_INFO, 100).hex(),
    "nfkd": unicodedata.normalize("NFKD", NFKD_INPUT).encode().hex(),
    "pbkdf2Sha512": hashlib.pbkdf2_hmac("sha512", BIP39_SECRET.encode(), b"mnemonic" + BIP39_PASSPHRASE.encode(),
                                        3).hex(),
    "bip39Encoding": Mnemonic("english").to_mnemonic(PICK_ENTROPY[:16]),
    "stretch": stretch(STRETCH_KEY, 3).hex(),
    "wordPickEntropy": PICK_ENTROPY.hex(),
    "wordPick": pick(PICK_ENTROPY, 12),
}
for name, value in answers.items():
    print('    .%s = "%s",' % (name, value))
