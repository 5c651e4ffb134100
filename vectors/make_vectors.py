#!/usr/bin/python3
"""Makes krv99-vectors-v1.json from the schemes' definitions alone.

Run once; the file it wrote is frozen. The schemes are recomputed here with
Debian's independent implementations, never with krv99's own code:
python3-argon2 (libargon2 through argon2-cffi), python3-cryptography's HKDF,
hashlib's SHA-256 and python3-mnemonic (BIP-39 seed, encoding, word list).

    /usr/bin/python3 vectors/make_vectors.py > vectors/krv99-vectors-v1.json

A new version of a scheme gets a new file (v2, ...); v1 never changes.
"""
import hashlib
import json
import sys
import unicodedata

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from mnemonic import Mnemonic

DEFAULT_SALT = "PXL-42-FIXEDSEEDVALUE-ZQN"
ENGLISH = Mnemonic("english")
WORDS = ENGLISH.wordlist
assert len(WORDS) == 2048

ARGON2 = {"version": 19, "passes": 8, "memoryKiB": 262144, "lanes": 4, "tagLength": 64}
SALT_INFO = "KRV99-salt-derivation"
WORD_INFO = "KRV99-word-derivation"
MULTIPLIER = 0x9E3779B1

_argon2_runs = {}


def nfkd(text):
    return unicodedata.normalize("NFKD", text).encode("utf-8")


def hkdf(ikm, salt, info, length):
    if length == 0:
        return b""
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(ikm)


def argon2id(password, salt):
    # Inputs that normalise alike share one run.
    key = (password, salt)
    if key not in _argon2_runs:
        _argon2_runs[key] = hash_secret_raw(password, salt, time_cost=ARGON2["passes"],
                                            memory_cost=ARGON2["memoryKiB"], parallelism=ARGON2["lanes"],
                                            hash_len=ARGON2["tagLength"], type=Type.ID,
                                            version=ARGON2["version"])
    return _argon2_runs[key]


def krv99(secret, passphrase, count, stretch, app_salt):
    s, p = nfkd(secret), nfkd(passphrase)
    text = b"|".join([app_salt.encode(), s, str(count).encode(), b"KRV99", p, str(stretch).encode()])
    salt = hkdf(text, None, SALT_INFO.encode(), 32)
    key = argon2id(s + p, salt)
    for i in range(max(stretch, 0)):
        key = hashlib.sha256(key + i.to_bytes(4, "big")).digest()[:32]
    entropy = hkdf(key, salt, WORD_INFO.encode(), 4 * count)
    picks = []
    for i in range(count):
        v = int.from_bytes(entropy[4 * i:4 * i + 4], "big")
        picks.append(WORDS[(v ^ (i * MULTIPLIER & 0xFFFFFFFF)) % 2048])
    return " ".join(picks), salt


def bip39(secret, passphrase, count):
    seed = Mnemonic.to_seed(secret, passphrase)  # PBKDF2-HMAC-SHA512, NFKD inside
    entropy = seed[:16 if count == 12 else 32]
    words = ENGLISH.to_mnemonic(entropy)
    assert ENGLISH.check(words)
    return words, entropy


def text(value):
    return {"utf8": value, "hex": value.encode("utf-8").hex()}


def fullwidth(value):
    """ASCII letters and digits as their full-width forms, spaces as the ideographic space."""
    out = []
    for ch in value:
        if ch == " ":
            out.append("\u3000")
        elif "!" <= ch <= "~":
            out.append(chr(ord(ch) - 0x21 + 0xFF01))
        else:
            out.append(ch)
    return "".join(out)


ASCII_SECRET = "correct horse battery staple"
LATIN_SECRET = "Cr\u00e8me Br\u00fbl\u00e9e 42"      # composed (NFC)
LATIN_PASS = "\u00c5ngstr\u00f6m"                     # composed (NFC)
FORMS = [
    ("composed", LATIN_SECRET, LATIN_PASS),
    ("decomposed", unicodedata.normalize("NFD", LATIN_SECRET), unicodedata.normalize("NFD", LATIN_PASS)),
    # Full-width letters and digits, the ideographic space, and the Angstrom
    # sign U+212B, whose decomposition is the letter A with ring above.
    ("full-width", fullwidth(LATIN_SECRET), "\u212b" + fullwidth("ngstr") + "\u00f6" + fullwidth("m")),
]


def krv99_cases():
    c = []

    def add(id_, note, secret=ASCII_SECRET, passphrase="", words=27, stretch=0, salt=DEFAULT_SALT, group=None):
        c.append({"id": id_, "note": note, "secret": secret, "passphrase": passphrase, "wordCount": words,
                  "stretch": stretch, "applicationSalt": salt, "group": group})

    add("krv99-default", "default application salt, ASCII secret, empty passphrase, 27 words")
    add("krv99-custom-salt", "as krv99-default with another application salt (--custom-salt)", salt="my-own-salt")
    add("krv99-ascii-passphrase", "ASCII passphrase", passphrase="extra words")
    add("krv99-non-ascii", "non-ASCII secret and passphrase (Cyrillic, Arabic-Indic digit, circled digit, Greek)",
        secret="\u041f\u0430\u0440\u043e\u043b\u044c-\u041a\u043b\u044e\u0447 \u0663\u2460",
        passphrase="\u03ba\u03bb\u03b5\u03b9\u03b4\u03af \u00fcber")
    for name, secret, passphrase in FORMS:
        add("krv99-forms-" + name, "%s form of secret and passphrase; every case of group "
            "krv99-forms gives the same words" % name, secret=secret, passphrase=passphrase, group="krv99-forms")
    for stretch in (-1, 1, 10):
        add("krv99-stretch%+d" % stretch, "stretch factor %d (krv99-default has 0)" % stretch, stretch=stretch)
    for words in range(9, 100, 9):
        if words != 27:
            add("krv99-words-%d" % words, "%d words (a count the program offers)" % words, words=words)
    add("krv99-words-10", "10 words: the engine takes counts the program does not offer", words=10)
    add("krv99-words-0", "0 words: the empty text, no error (Argon2id still runs)", words=0)
    add("krv99-words-2040", "2040 words: the largest count (8160 bytes of HKDF-SHA256 output)", words=2040)
    return c


def bip39_cases():
    c = []

    def add(id_, note, secret=ASCII_SECRET, passphrase="", words=12, salt=DEFAULT_SALT, group=None):
        c.append({"id": id_, "note": note, "secret": secret, "passphrase": passphrase, "wordCount": words,
                  "applicationSalt": salt, "group": group})

    add("bip39-12", "12 words, empty passphrase")
    add("bip39-24", "24 words, empty passphrase", words=24)
    add("bip39-24-passphrase", "24 words, non-ASCII passphrase", passphrase="caf\u00e9 \u00fcber", words=24)
    add("bip39-custom-salt", "as bip39-12: the application salt plays no part in bip39", salt="my-own-salt")
    for name, secret, passphrase in FORMS:
        add("bip39-forms-" + name, "%s form of secret and passphrase; every case of group "
            "bip39-forms gives the same words" % name, secret=secret, passphrase=passphrase, group="bip39-forms")
    return c


def main():
    cases = []
    for c in krv99_cases():
        words, salt = krv99(c["secret"], c["passphrase"], c["wordCount"], c["stretch"], c["applicationSalt"])
        case = {"id": c["id"], "scheme": "krv99", "note": c["note"], "secret": text(c["secret"]),
                "passphrase": text(c["passphrase"]), "applicationSalt": text(c["applicationSalt"]),
                "wordCount": c["wordCount"], "stretch": c["stretch"], "derivationSaltHex": salt.hex(),
                "words": words}
        if c["group"]:
            case["group"] = c["group"]
        cases.append(case)
        print("made %s" % c["id"], file=sys.stderr)
    for c in bip39_cases():
        words, entropy = bip39(c["secret"], c["passphrase"], c["wordCount"])
        case = {"id": c["id"], "scheme": "bip39", "note": c["note"], "secret": text(c["secret"]),
                "passphrase": text(c["passphrase"]), "applicationSalt": text(c["applicationSalt"]),
                "wordCount": c["wordCount"], "entropyHex": entropy.hex(), "words": words}
        if c["group"]:
            case["group"] = c["group"]
        cases.append(case)

    for group in {c["group"] for c in cases if "group" in c}:
        assert len({c["words"] for c in cases if c.get("group") == group}) == 1, group
        assert len({c["secret"]["hex"] for c in cases if c.get("group") == group}) == 3, group

    doc = {
        "format": "krv99-vectors",
        "formatVersion": 1,
        "about": "Known answers for the KRV-99 scheme and the bip39 mode of krv99. Made once from the "
                 "schemes' definitions with independent implementations (libargon2 through "
                 "python3-argon2, python3-cryptography's HKDF, hashlib SHA-256, python3-mnemonic) by "
                 "make_vectors.py; frozen. A case's inputs are given as UTF-8 text and as the hex of "
                 "their UTF-8 bytes; words are joined by single spaces.",
        "wordList": {"name": "BIP-39 English", "size": 2048,
                     "sha256": hashlib.sha256(("\n".join(WORDS) + "\n").encode()).hexdigest(),
                     "sha256Of": "the 2048 words in list order, each followed by a line feed"},
        "schemes": {
            "krv99": {
                "name": "KRV-99",
                "version": 1,
                "defaultApplicationSalt": DEFAULT_SALT,
                "normalisation": "S = NFKD(secret), P = NFKD(passphrase), as UTF-8; the application salt "
                                 "is used as given",
                "saltText": "<applicationSalt>|<S>|<wordCount>|KRV99|<P>|<stretch>, integers in plain "
                            "decimal with a leading '-' when negative",
                "derivationSalt": {"function": "HKDF-SHA256", "ikm": "salt text", "salt": "none (32 zero bytes)",
                                   "info": SALT_INFO, "length": 32},
                "key": dict({"function": "Argon2id", "password": "S || P (no separator)",
                             "salt": "derivation salt", "secret": "", "associatedData": ""}, **ARGON2),
                "stretch": "only if stretch >= 1: for i = 0 .. stretch-1: key = SHA-256(key || be32(i)); "
                           "the result is 32 bytes",
                "entropy": {"function": "HKDF-SHA256", "ikm": "key", "salt": "derivation salt",
                            "info": WORD_INFO, "length": "4 * wordCount (at most 8160, so 0 .. 2040 words)"},
                "wordPick": "word i = wordList[(be32(entropy[4i .. 4i+4]) XOR (i * 0x%08X mod 2^32)) mod 2048]"
                            % MULTIPLIER,
                "wordCountsOffered": list(range(9, 100, 9)),
            },
            "bip39": {
                "name": "bip39",
                "version": 1,
                "entropy": "PBKDF2-HMAC-SHA512(password = NFKD(secret), salt = 'mnemonic' || NFKD(passphrase), "
                           "2048 iterations), first 16 bytes (12 words) or 32 bytes (24 words): the start "
                           "of BIP-39's mnemonic-to-seed of the secret",
                "encoding": "BIP-39: entropy || first entropyBits/32 bits of SHA-256(entropy), 11 bits a word",
                "applicationSalt": "not used",
                "wordCountsOffered": [12, 24],
            },
        },
        "cases": cases,
    }
    json.dump(doc, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
