#include "secret/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace krv99 {
namespace {

constexpr const char* kTooShort = "secret must be at least 8 characters";
constexpr const char* kDigits = "secret cannot be numbers only - please include letters or symbols";
constexpr const char* kTooLong = "secret must be at most 65536 bytes";

TEST(ValidateSecret, Rules) {
  struct Case {
    std::string secret;
    const char* error;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"", kTooShort},
      {"abcdefg", kTooShort},                  // seven letters
      {"1234567", kTooShort},                  // short digits: length rule comes first
      {"12345678", kDigits},
      {"12345678a", nullptr},
      {"1234567 ", nullptr},                   // a space is no digit
      {"abcdefgh", nullptr},
      {"\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668", nullptr},  // Arabic-Indic digits are no digits here
      {"\u00e9\u00e9\u00e9\u00e9", nullptr},   // four 2-byte characters = 8 bytes
      {"\u03b1\u03b2\u03b3a", kTooShort},      // 7 bytes, in NFKD form too
      {"\u00e9\u00e9\u00e9a", nullptr},        // 7 bytes; NFKD splits off the accents: 10
      {"1234567\xff", nullptr},                // invalid byte counts as a non-digit
      // Taken when the text as given meets the rules, whatever its NFKD form:
      // these hold 9, 10 and 24 bytes and no ASCII digit, though their NFKD
      // forms are 6 letters, "-123" and eight ASCII digits.
      {"\u338f\u338f\u338f", nullptr},
      {"-\uff11\uff12\uff13", nullptr},
      {"\uff11\uff12\uff13\uff14\uff15\uff16\uff17\uff18", nullptr},
      // And when only the NFKD form does: 6 bytes as given, "平成平成" (12).
      {"\u337b\u337b", nullptr},
      // Both forms break a rule: the error is the one of the text as given.
      {"\u338f\u338f", kTooShort},                      // "kgkg"
      {"\u2474\u2475", kTooShort},                      // 6 bytes; NFKD "(1)(2)", 6
      {"\u2488\u2489\u248a", nullptr},                 // 9 bytes, no ASCII digit; NFKD "1.2.3."
      {"1234567\uff18", nullptr},                        // 10 bytes as given; NFKD eight digits
      {std::string(65536, 'a'), nullptr},
      {std::string(65537, 'a'), kTooLong},
      {std::string(65537, '1'), kTooLong},    // the length rules come before the digits rule
  };
  for (const auto& c : cases) {
    const Status s = validateSecret(c.secret);
    if (c.error == nullptr) {
      EXPECT_TRUE(s.has_value()) << c.secret;
    } else {
      ASSERT_FALSE(s.has_value()) << c.secret;
      EXPECT_EQ(s.error().message(), c.error) << c.secret;
      EXPECT_EQ(s.error().cause(), nullptr);
    }
  }
}

TEST(ValidatePassphrase, LongestIsTheSecretsBound) {
  EXPECT_TRUE(validatePassphrase("").has_value());
  EXPECT_TRUE(validatePassphrase(std::string(65536, 'p')).has_value());
  const Status s = validatePassphrase(std::string(65537, 'p'));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "passphrase must be at most 65536 bytes");
}

TEST(IsNumbersOnly, EmptyIsNotNumbers) {
  EXPECT_FALSE(isNumbersOnly(""));
  EXPECT_TRUE(isNumbersOnly("0"));
  EXPECT_FALSE(isNumbersOnly("0x1"));
}

const std::uint8_t* lastBlock = nullptr;
bool lastBlockZero = false;

TEST(ZeroSecret, WipesTheHoldersStorage) {
  SecretBuffer::setReleaseObserver([](const std::uint8_t* block, std::size_t capacity) {
    lastBlock = block;
    lastBlockZero = std::all_of(block, block + capacity, [](std::uint8_t b) { return b == 0; });
  });
  SecretBuffer secret("my master secret");
  const std::uint8_t* storage = secret.data();
  zeroSecret(&secret);
  SecretBuffer::setReleaseObserver(nullptr);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(lastBlock, storage);
  EXPECT_TRUE(lastBlockZero);

  lastBlock = nullptr;
  zeroSecret(&secret);  // second wipe: nothing to release
  zeroSecret(nullptr);
  EXPECT_EQ(lastBlock, nullptr);
}

}  // namespace
}  // namespace krv99
