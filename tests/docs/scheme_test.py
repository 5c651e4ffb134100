"""doc/scheme.md states the constants the code uses: the word list's SHA-256,
the Argon2id parameters, the HKDF texts, the word pick's multiplier, the
default application salt, the word-count range, the longest secret, the API's
body limit and the Unicode version of NFKD. Each is read from the sources (or
the Unicode library the program links) and looked for in the document, so
that the document cannot drift from the code unseen. The documents write a
minus as hyphen-minus, as the salt text does."""

import ctypes
import hashlib
import json
import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def source(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def constant(path, pattern):
    m = re.search(pattern, source(path))
    if m is None:
        raise AssertionError("%s holds no %s" % (path, pattern))
    return m.group(1)


class SchemeDocument(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.doc = re.sub(r"\s+", " ", source("doc/scheme.md"))

    def assertStated(self, text):
        self.assertIn(text, self.doc)

    def test_word_list(self):
        words = source("wordlist/wordlist.txt").split()
        self.assertEqual(len(words), 2048)
        digest = hashlib.sha256("".join(w + "\n" for w in words).encode()).hexdigest()
        self.assertStated("`%s`" % digest)
        vectors = json.loads(source("vectors/krv99-vectors-v1.json"))
        self.assertEqual(vectors["wordList"]["sha256"], digest)

    def test_argon2id_parameters(self):
        header = "derivation/krv99.h"
        passes = constant(header, r"kKRV99KeyParams\{\.passes = (\d+)")
        memory = constant(header, r"\.memoryKiB = (\d+)")
        lanes = constant(header, r"\.lanes = (\d+)")
        tag = constant(header, r"\.tagLength = (\d+)")
        self.assertStated("%s passes, %s KiB (256 MiB) of memory, %s lanes, a %s-byte tag" % (passes, memory, lanes,
                                                                                               tag))
        self.assertStated("salt the 32-byte derivation salt")

    def test_derivation_constants(self):
        code = "derivation/krv99.cpp"
        self.assertStated("info `%s`" % constant(code, r'kSaltInfo = "([^"]+)"'))
        self.assertStated("info `%s`" % constant(code, r'kWordInfo = "([^"]+)"'))
        multiplier = constant(code, r"kWordPickMultiplier = (0x[0-9A-Fa-f]+)u")
        self.assertStated("i · %s mod 2^32" % multiplier)
        self.assertStated("`%s`" % constant("derivation/krv99.h", r'kDefaultApplicationSalt = "([^"]+)"'))
        prefix = constant("derivation/bip39.cpp", r'kSaltPrefix = "([^"]+)"')
        iterations = constant("derivation/bip39.h", r"kBIP39Pbkdf2Iterations = (\d+)")
        self.assertStated("PBKDF2-HMAC-SHA512(password S, salt `%s` ‖ P, %s iterations)" % (prefix, iterations))

    def test_word_count_range(self):
        blocks, block = map(int, re.search(r"kHkdfSha256MaxOutput = (\d+) \* (\d+)",
                                           source("derivation/hkdf.h")).groups())
        self.assertStated("Word count: 0 to %d" % (blocks * block // 4))
        self.assertStated("%d · %d = %d bytes" % (blocks, block, blocks * block))

    def test_longest_texts_and_body(self):
        longest = eval(constant("secret/secret.h", r"maxSecretLength = ([0-9 *]+);"))  # noqa: S307 (digits and *)
        self.assertEqual(eval(constant("terminal/terminal.h", r"kMaxLineBytes = ([0-9 *]+);")), longest)  # noqa: S307
        self.assertStated("at most %d bytes (\"secret must be at most %d bytes\")" % (longest, longest))
        body = constant("web/handlers.h", r"kMaxRequestBody = ([^;]+);")
        limit = eval(body.replace("maxSecretLength", str(longest)))  # noqa: S307
        self.assertStated("up to %d bytes" % limit)
        self.assertIn("| request body | %d bytes" % limit, source("README.md"))

    def test_unicode_version(self):
        library = ctypes.CDLL("libutf8proc.so.2")
        library.utf8proc_unicode_version.restype = ctypes.c_char_p
        version = library.utf8proc_unicode_version().decode()  # "15.0.0"
        self.assertStated("NFKD follows **Unicode %s**" % ".".join(version.split(".")[:2]))

    def test_minus_is_hyphen_minus(self):
        for path in ("README.md", "doc/scheme.md"):
            self.assertNotIn("\u2212", source(path), path)


if __name__ == "__main__":
    unittest.main()
