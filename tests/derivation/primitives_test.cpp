// The building blocks of the KRV-99 engine against published vectors and an
// independent computation: HKDF-SHA256 (RFC 5869), the SHA-256 stretching and
// the word pick (Argon2id has its table in tests/argon2).
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/interrupt.h"
#include "derivation/hkdf.h"
#include "derivation/krv99.h"
#include "test_util.h"
#include "wordlist/wordlist.h"

namespace krv99 {
namespace {

using test::hex;
using test::unhex;

// One HKDF-SHA256 call. The inputs are std::string so they can hold zero bytes, and the expected
// output is written in hex as hex() prints it.
struct HkdfCase {
  const char* name;
  std::string ikm, salt, info;
  std::size_t length;
  const char* okm;
};

TEST(HkdfSha256, Rfc5869Vectors) {
  // RFC 5869 appendix A, test cases 1 to 3 (case 3: no salt, no info).
  std::string ikm80, salt80, info80;
  // Inputs for RFC case 2: bytes i, 0x60+i and 0xb0+i for i from 0 to 79. The char casts keep the
  // low eight bits of values above 0x7f.
  for (int i = 0; i < 80; ++i) {
    ikm80 += static_cast<char>(i);
    salt80 += static_cast<char>(0x60 + i);
    info80 += static_cast<char>(0xb0 + i);
  }
  const HkdfCase cases[] = {
      {"basic", std::string(22, '\x0b'), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 13),
       "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"long inputs", ikm80, salt80, info80, 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"no salt or info", std::string(22, '\x0b'), "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
      // Not in the RFC; from python3-cryptography's HKDF.
      {"empty input key", "", "", "", 32, "eb70f01dede9afafa449eee1b1286504e1f62388b3f7dd4f956697b0e828fe18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = [](const std::string& s) {
      // Views the string's bytes as unsigned without copying, so embedded zero bytes count toward
      // the size.
      return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    auto okm = hkdfSha256(bytes(c.ikm), bytes(c.salt), bytes(c.info), c.length);
    ASSERT_TRUE(okm) << okm.error().message();
    EXPECT_EQ(hex(okm->bytes()), c.okm);
  }
}

// 8160 is 255 blocks of 32 bytes, the RFC 5869 maximum output for SHA-256. One byte more, and
// lengths up to SIZE_MAX, must all be refused with the same message.
TEST(HkdfSha256, OutputLimit) {
  const std::vector<std::uint8_t> ikm(32, 7);
  auto max = hkdfSha256(ikm, {}, {}, 8160);
  ASSERT_TRUE(max);
  EXPECT_EQ(max->size(), 8160u);
  // A zero length is no error: it succeeds with an empty result.
  auto none = hkdfSha256(ikm, {}, {}, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  for (const std::size_t length : {std::size_t{8161}, std::size_t{4} * INT32_MAX, SIZE_MAX}) {
    auto over = hkdfSha256(ikm, {}, {}, length);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "hkdf: entropy limit reached");
  }
}

TEST(StretchEntropy, ChainedSha256WithBigEndianCounter) {
  // Expected digests from Python's hashlib:
  //   b = key; b = sha256(b + i.to_bytes(4, "big")).digest()[:32] for i in range(n)
  SecretBuffer key(64);
  // The key is the 64 bytes 0, 1, …, 63.
  for (std::size_t i = 0; i < 64; ++i) key.data()[i] = static_cast<std::uint8_t>(i);
  const char* expected[] = {
      "926a33148745e412d1b93cfd3829786181935e93ebabb9ae5d42222fd2dfc8a2",
      "595f024b77d826e6b339802212f7298db1aa569eab055516926f4999e7d4ff2f",
      "defdfa898e26140ee3f1766574092bbbd9aecafd08eb1cacd24fffeb62bd5503",
  };
  // Factor n runs n chained rounds, so expected[n] is expected[n-1] hashed again with the counter
  // n-1 appended as four big-endian bytes.
  for (int factor = 1; factor <= 3; ++factor) {
    EXPECT_EQ(hex(stretchEntropy(key.clone(), factor).bytes()), expected[factor - 1]) << "factor " << factor;
  }
  // Factors of zero or below, down to INT32_MIN, run no round and return a buffer equal to the
  // key.
  for (const int factor : {0, -1, INT32_MIN}) {
    EXPECT_EQ(stretchEntropy(key.clone(), factor), key) << "factor " << factor;
  }
}

TEST(StretchEntropy, StopsWhenInterrupted) {
  // Would take minutes otherwise; a hang here is the failure.
  requestInterrupt();
  (void)stretchEntropy(SecretBuffer(64), INT32_MAX);
  // The flag is global. Clearing it keeps the request from stopping later tests' stretching or
  // derivations.
  interruptFlag.store(false);
}

struct PickCase {
  const char* entropy;
  int count;
  const char* mnemonic;
};

// Worked example with zero entropy: i=1 gives 0x9E3779B1, whose low 11 bits are 0x1B1 = 433. i=2
// gives 0x3C6EF362 after the mod 2^32, whose low 11 bits are 0x362 = 866. With all-ones entropy,
// i=1 XORs to 0x61C8864E, giving 0x64E = 1614.
TEST(GenerateWordsFromEntropy, WordPick) {
  // Position i: (be32 ^ i * 0x9E3779B1 mod 2^32) mod 2048.
  const PickCase cases[] = {
      {"00000102", 1, "cake"},                      // 258
      {"ffffffff", 1, "zoo"},                       // 2047
      {"000000000000000000000000", 3, "abandon curtain hobby"},  // 0, 433, 866
      {"ffffffffffffffff", 2, "zoo six"},           // 2047, 1614
      {"0000010200", 1, "cake"},                    // extra bytes are ignored
      {"", 0, ""},
      {"00000102", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entropy);
    auto words = generateWordsFromEntropy(unhex(c.entropy), c.count);
    ASSERT_TRUE(words) << words.error().message();
    EXPECT_EQ(words->view(), c.mnemonic);
  }
}

TEST(GenerateWordsFromEntropy, RefusesShortEntropyAndNegativeCounts) {
  // Each word consumes 4 bytes, so two words need 8 bytes and 7 are refused.
  auto shortEntropy = generateWordsFromEntropy(unhex("00000000000000"), 2);
  ASSERT_FALSE(shortEntropy);
  EXPECT_EQ(shortEntropy.error().message(), "insufficient entropy: need 8 bytes, have 7");
  // 4 × 2147483647 = 8589934588. The message must show the full product, which does not fit in 32
  // bits.
  auto huge = generateWordsFromEntropy(unhex("00000000"), INT32_MAX);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "insufficient entropy: need 8589934588 bytes, have 4");
  // A negative count is refused with its own message rather than as short entropy.
  auto negative = generateWordsFromEntropy(unhex("00000000"), -1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "invalid word count: -1");
}

}  // namespace
}  // namespace krv99
