/*
 * Checks the byte helpers against fixed tables. toHex must give two lowercase digits per byte in
 * input order. appendHexDigits must write only the lowest digits of a value, into a std::string
 * and into a SecretBuffer alike. asBytes must view a string's own memory without copying it.
 */
#include "base/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/secret_buffer.h"

namespace krv99 {
namespace {

TEST(Bytes, ToHex) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0f, 0xf0}, "0ff0"},  // each nibble in its place
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, "0123456789abcdef"},
      {{0xff, 0xff}, "ffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(toHex(c.in), c.want) << c.want;
}

TEST(Bytes, AppendHexDigitsKeepsTheLowestDigits) {
  struct Case {
    std::uint32_t value;
    int digits;
    std::string want;
  };
  // The digit count decides the width: 0x9b at 4 digits is padded to "009b", 0x10ffff at 4 drops
  // its high "10" to give "ffff", and 0 digits writes nothing.
  const Case cases[] = {
      {0x1b, 2, "1b"}, {0x9b, 4, "009b"}, {0x10ffff, 4, "ffff"}, {0xdeadbeef, 8, "deadbeef"}, {0x7, 1, "7"},
      {0x7, 0, ""},
  };
  for (const Case& c : cases) {
    std::string text = "\\u";
    appendHexDigits(text, c.value, c.digits);
    EXPECT_EQ(text, "\\u" + c.want) << c.value << "/" << c.digits;
    SecretBuffer secret;
    appendHexDigits(secret, c.value, c.digits);
    EXPECT_EQ(secret.view(), c.want);
  }
}

TEST(Bytes, AsBytesViewsTheSameMemory) {
  // The length form is needed because the text holds a NUL: without the 3, the string would end
  // after "a".
  const std::string text("a\0\xff", 3);
  const auto bytes = asBytes(text);
  ASSERT_EQ(bytes.size(), 3u);
  EXPECT_EQ(static_cast<const void*>(bytes.data()), static_cast<const void*>(text.data()));
  EXPECT_EQ(bytes[2], 0xff);
  EXPECT_TRUE(asBytes("").empty());
}

}  // namespace
}  // namespace krv99
