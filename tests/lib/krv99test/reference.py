"""KRV-99 and BIP-39 recomputed from their definitions with independent
implementations: Debian's python3-argon2 (libargon2 through argon2-cffi),
python3-cryptography's HKDF, hashlib, and python3-mnemonic. Nothing here
calls the program or shares code with it."""

import hashlib
import unicodedata

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from mnemonic import Mnemonic

DEFAULT_SALT = "PXL-42-FIXEDSEEDVALUE-ZQN"
ENGLISH = Mnemonic("english")
WORDLIST = ENGLISH.wordlist


def _hkdf(ikm, salt, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(ikm)


def krv99_words(secret, passphrase, count, stretch=0, app_salt=DEFAULT_SALT):
    """The KRV-99 words: HKDF salt, Argon2id (8 passes, 256 MiB, 4 lanes),
    optional SHA-256 stretching, HKDF expansion and the word pick."""
    s = unicodedata.normalize("NFKD", secret).encode()
    p = unicodedata.normalize("NFKD", passphrase).encode()
    text = b"|".join([app_salt.encode(), s, str(count).encode(), b"KRV99", p, str(stretch).encode()])
    salt = _hkdf(text, None, b"KRV99-salt-derivation", 32)
    key = hash_secret_raw(s + p, salt, time_cost=8, memory_cost=262144, parallelism=4,
                          hash_len=64, type=Type.ID, version=19)
    for i in range(max(stretch, 0)):
        key = hashlib.sha256(key + i.to_bytes(4, "big")).digest()
    entropy = _hkdf(key, salt, b"KRV99-word-derivation", 4 * count)
    return [WORDLIST[(int.from_bytes(entropy[4 * i:4 * i + 4], "big") ^ (i * 0x9E3779B1 & 0xFFFFFFFF)) % 2048]
            for i in range(count)]


def krv99_mnemonic(secret, passphrase, count, stretch=0, app_salt=DEFAULT_SALT):
    return " ".join(krv99_words(secret, passphrase, count, stretch, app_salt))


def bip39_mnemonic(secret, passphrase, count):
    """BIP-39 mode: the entropy is the start of the mnemonic-to-seed PBKDF2
    (python3-mnemonic normalises both texts to NFKD)."""
    seed = Mnemonic.to_seed(secret, passphrase)
    return ENGLISH.to_mnemonic(seed[:count * 4 // 3])


def bip39_words(secret, passphrase, count):
    return bip39_mnemonic(secret, passphrase, count).split()
