#!/usr/bin/python3
"""Makes krv99-vectors-v2.json: the edges krv99-vectors-v1.json leaves out.

The schemes are those of v1 (KRV-99 and bip39, both version 1), recomputed
with the same independent implementations (make_vectors.py: python3-argon2,
python3-cryptography's HKDF, hashlib, python3-mnemonic), never with krv99's
own code. v2 adds what the text goes through before the engine sees it: a
case's "words" are the engine's for the inputs exactly as given, and its
"paths" say what each way into the program does with the same inputs, by the
reading rules written in the file (computed here from those rules, then
derived by the reference like any other input).

    /usr/bin/python3 vectors/make_vectors_v2.py > vectors/krv99-vectors-v2.json

Run once; the file it wrote is frozen, as v1 is.
"""
import json
import sys
import unicodedata

import make_vectors as v1

ASCII_SECRET = v1.ASCII_SECRET
DEFAULT_SALT = v1.DEFAULT_SALT
LONGEST = 65536  # bytes of UTF-8: the longest Master Secret and passphrase any path takes

# The Unicode White_Space property: what the piped program trims from each
# line and the pages trim from the secret. Not U+FEFF, not U+200B.
WHITE_SPACE = frozenset([0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F,
                         0x205F, 0x3000] + list(range(0x2000, 0x200B)))

# Assigned in Unicode 16 (ARABIC PEPET, a mark of combining class 230 there),
# not in Unicode 15, the version of the program's normaliser and of the
# page's table. Python's tables (Unicode 14) leave it as it is, as utf8proc
# does; after a letter and before a space no Unicode version reorders it.
UNICODE_16_ONLY = "\u0897"


def trim(text):
    begin, end = 0, len(text)
    while begin < end and ord(text[begin]) in WHITE_SPACE:
        begin += 1
    while end > begin and ord(text[end - 1]) in WHITE_SPACE:
        end -= 1
    return text[begin:end]


def secret_refusal(secret):
    """The Master Secret rules on the text as a path read it; None when it passes."""
    size = len(secret.encode("utf-8"))
    if size < 8:
        return "secret must be at least 8 characters"
    if size > LONGEST:
        return "secret must be at most %d bytes" % LONGEST
    if secret.isascii() and secret.isdigit():
        return "secret cannot be numbers only"
    return None


def unassigned_in(text):
    """The first code point the page's table (Unicode 15) does not assign, or None."""
    for ch in text:
        if ch == UNICODE_16_ONLY:
            return "U+%04X" % ord(ch)
        assert unicodedata.category(ch) != "Cn", "unknown to this table: U+%04X" % ord(ch)
    return None


def longest_text(size):
    """A text of exactly `size` bytes of UTF-8 whose first and last characters
    are no white space: Latin, Greek, CJK and an emoji, one to four bytes a
    character."""
    unit = "Cr\u00e8me \u03ba\u03bb\u03b5\u03b9\u03b4\u03af \u6f22\u5b57 \U0001f510 42-"
    out = []
    used = 0
    while True:
        for ch in unit:
            n = len(ch.encode("utf-8"))
            if used + n > size - 1:
                out.append("x" * (size - used))
                return "".join(out)
            out.append(ch)
            used += n


def outcome(scheme, secret, passphrase, count, stretch, salt, before=None, after=None):
    """The path's answer: `before` is a refusal that comes ahead of the secret's
    rules, `after` one that comes after them."""
    refusal = before or secret_refusal(secret) or after
    if refusal is not None:
        return {"refused": refusal}
    if scheme == "krv99":
        return {"words": v1.krv99(secret, passphrase, count, stretch, salt)[0]}
    return {"words": v1.bip39(secret, passphrase, count)[0]}


def paths_of(case):
    """What each path gives for the case's inputs, by its reading rule."""
    scheme, secret, passphrase = case["scheme"], case["secret"], case["passphrase"]
    count, stretch, salt = case["wordCount"], case.get("stretch", 0), case["applicationSalt"]
    # --custom-salt '' and the page's empty salt field both mean the default.
    path_salt = salt or DEFAULT_SALT
    paths = {}
    # krv99 derive, the secret and passphrase as lines on standard input: each
    # line trimmed of White_Space, the secret's rules on the trimmed text.
    # A line beyond the longest is refused as it is read, before trimming.
    too_long = next(("Input line too long: more than %d bytes" % LONGEST for text in (secret, passphrase)
                     if len(text.encode("utf-8")) > LONGEST), None)
    paths["piped"] = outcome(scheme, trim(secret), trim(passphrase), count, stretch, path_salt, before=too_long)
    # POST /api/generate: the texts as given; no stretch, and the application
    # salt is the server's (--custom-salt).
    if stretch == 0:
        paths["api"] = outcome(scheme, secret, passphrase, count, 0, path_salt)
    # The offline page's krv99.derive: the texts as given; a character its
    # Unicode table lacks is refused before any rule.
    where = [(what, unassigned_in(text)) for what, text in (("secret", secret), ("passphrase", passphrase))]
    refusal = next(("the %s holds %s" % (what, cp) for what, cp in where if cp), None)
    paths["page"] = outcome(scheme, secret, passphrase, count, stretch, path_salt, after=refusal)
    return paths


SALT_NFC = "Sel de mer \u2014 \u00bd caf\u00e9 \u2615"


def krv99_cases():
    c = []

    def add(id_, note, secret=ASCII_SECRET, passphrase="", words=9, stretch=0, salt=DEFAULT_SALT, engine=True):
        c.append({"id": id_, "scheme": "krv99", "note": note, "secret": secret, "passphrase": passphrase,
                  "wordCount": words, "stretch": stretch, "applicationSalt": salt, "engine": engine})

    add("krv99-salt-non-ascii", "a non-ASCII application salt (composed), used as given: UTF-8, not normalised",
        salt=SALT_NFC)
    add("krv99-salt-non-ascii-decomposed", "the salt of krv99-salt-non-ascii decomposed (NFD): other words, "
        "since the application salt is not normalised", salt=unicodedata.normalize("NFD", SALT_NFC))
    add("krv99-salt-empty", "an empty application salt given to the engine: the salt text starts with '|'. "
        "No path passes it on: --custom-salt '' and an empty salt field mean the default salt", salt="")
    add("krv99-white-space-ends", "secret and passphrase with White_Space at both ends, as the engine receives "
        "them (typed at the terminal, through the API or krv99.derive); piped, each line is trimmed",
        secret="\u3000 " + ASCII_SECRET + "\t\u00a0", passphrase=" extra words\u2003")
    add("krv99-byte-order-mark", "a secret that starts with U+FEFF, which is no White_Space: every path keeps it",
        secret="\ufeff" + ASCII_SECRET)
    add("krv99-unicode-16", "U+0897, assigned in Unicode 16 but not in 15: the program normalises with Unicode "
        "15 (utf8proc), which leaves it unchanged; the page refuses it",
        secret="correct horse e" + UNICODE_16_ONLY + " staple")
    add("krv99-secret-longest", "the longest Master Secret: %d bytes of UTF-8" % LONGEST,
        secret=longest_text(LONGEST), words=12)
    add("krv99-secret-too-long", "one byte beyond the longest Master Secret: refused on every path",
        secret=longest_text(LONGEST + 1), words=12, engine=False)
    return c


def bip39_cases():
    c = []

    def add(id_, note, secret=ASCII_SECRET, passphrase="", words=12):
        c.append({"id": id_, "scheme": "bip39", "note": note, "secret": secret, "passphrase": passphrase,
                  "wordCount": words, "applicationSalt": DEFAULT_SALT, "engine": True})

    add("bip39-white-space-ends", "as krv99-white-space-ends in bip39 mode",
        secret="\u3000 " + ASCII_SECRET + "\t\u00a0", passphrase=" extra words\u2003")
    add("bip39-unicode-16", "as krv99-unicode-16 in bip39 mode", secret="correct horse e" + UNICODE_16_ONLY + " staple",
        words=24)
    return c


def main():
    cases = []
    for c in krv99_cases() + bip39_cases():
        case = {"id": c["id"], "scheme": c["scheme"], "note": c["note"], "secret": v1.text(c["secret"]),
                "passphrase": v1.text(c["passphrase"]), "applicationSalt": v1.text(c["applicationSalt"]),
                "wordCount": c["wordCount"]}
        if c["scheme"] == "krv99":
            case["stretch"] = c["stretch"]
        if c["engine"]:
            if c["scheme"] == "krv99":
                words, salt = v1.krv99(c["secret"], c["passphrase"], c["wordCount"], c["stretch"],
                                       c["applicationSalt"])
                case["derivationSaltHex"] = salt.hex()
            else:
                words, entropy = v1.bip39(c["secret"], c["passphrase"], c["wordCount"])
                case["entropyHex"] = entropy.hex()
            case["words"] = words
        case["paths"] = paths_of(c)
        cases.append(case)
        print("made %s" % c["id"], file=sys.stderr)

    by_id = {c["id"]: c for c in cases}
    # The cases say what they are meant to say.
    assert by_id["krv99-salt-non-ascii"]["words"] != by_id["krv99-salt-non-ascii-decomposed"]["words"]
    assert by_id["krv99-salt-empty"]["paths"]["piped"]["words"] != by_id["krv99-salt-empty"]["words"]
    for id_ in ("krv99-white-space-ends", "bip39-white-space-ends"):
        assert by_id[id_]["paths"]["piped"]["words"] != by_id[id_]["words"]
        assert by_id[id_]["paths"]["api"]["words"] == by_id[id_]["words"]
    assert len(by_id["krv99-secret-longest"]["secret"]["hex"]) == 2 * LONGEST
    assert len(by_id["krv99-secret-too-long"]["secret"]["hex"]) == 2 * (LONGEST + 1)
    assert "refused" in by_id["krv99-unicode-16"]["paths"]["page"]

    doc = {
        "format": "krv99-vectors",
        "formatVersion": 2,
        "about": "Known answers for the edges krv99-vectors-v1.json leaves out: non-ASCII and empty application "
                 "salts, White_Space at the ends of the texts, a byte-order mark, a character Unicode 15 does "
                 "not assign, the longest Master Secret and one byte more. The schemes are those of v1 "
                 "(unchanged; see its 'schemes'). Made once with independent implementations (libargon2 "
                 "through python3-argon2, python3-cryptography's HKDF, hashlib SHA-256, python3-mnemonic) by "
                 "make_vectors_v2.py; frozen. 'words' are the engine's for the inputs exactly as given (absent "
                 "when no path derives); 'paths' give each way in the same inputs and say what it answers: "
                 "{'words': ...} or {'refused': <the start of the refusal's text>}; a path that cannot express "
                 "the case is left out.",
        "schemes": {"krv99": {"version": 1, "defaultApplicationSalt": DEFAULT_SALT}, "bip39": {"version": 1}},
        "paths": {
            "piped": "krv99 -m <scheme> -w <wordCount> [--custom-salt=<applicationSalt>] [--stretch=<stretch>] "
                     "derive, the secret and the passphrase each a line on standard input: each line is "
                     "trimmed of Unicode White_Space (U+0009-000D, U+0020, U+0085, U+00A0, U+1680, "
                     "U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000; not U+FEFF); an empty "
                     "--custom-salt means the default salt",
            "api": "POST /api/generate {secret, passphrase, mode, wordCount}: the texts as given, stretch 0, "
                   "the application salt of the server's --custom-salt (empty: the default)",
            "page": "the offline page's krv99.derive({mode, secret, passphrase, words, stretch, salt}): the "
                    "texts as given, an empty salt means the default; text with a character Unicode 15 does "
                    "not assign is refused",
            "secretRules": "on the text as the path read it, before NFKD: at least 8 bytes of UTF-8, at most "
                           "%d, not ASCII digits only" % LONGEST,
        },
        "cases": cases,
    }
    json.dump(doc, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
