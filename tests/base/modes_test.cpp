#include "base/modes.h"

#include <gtest/gtest.h>

#include <vector>

namespace krv99 {
namespace {

// The edges parse names exactly; the tables by Mode and by name must agree,
// since the flows still hold the name and the engine the Mode.
TEST(Modes, NamesParseExactlyAndTablesAgree) {
  for (const Mode mode : {Mode::krv99, Mode::bip39}) {
    const std::string_view name = modeName(mode);
    EXPECT_EQ(parseMode(name), mode);
    const auto byMode = validWordCounts(mode);
    const auto byName = validWordCounts(name);
    EXPECT_EQ(std::vector(byMode.begin(), byMode.end()), std::vector(byName.begin(), byName.end()));
    EXPECT_EQ(defaultWordCount(mode), defaultWordCounts(name));
    EXPECT_TRUE(isValidWordCount(mode, defaultWordCount(mode)));
  }
  EXPECT_EQ(modeName(Mode::krv99), "krv99");
  EXPECT_EQ(modeName(Mode::bip39), "bip39");
  for (const std::string_view other : {"", "KRV99", "bip39 ", "krv", "bip-39"}) {
    EXPECT_FALSE(parseMode(other).has_value()) << other;
    EXPECT_TRUE(validWordCounts(other).empty());
    EXPECT_EQ(defaultWordCounts(other), 0);
  }
  EXPECT_TRUE(isValidWordCount(Mode::krv99, 99));
  EXPECT_FALSE(isValidWordCount(Mode::krv99, 24));
  EXPECT_TRUE(isValidWordCount(Mode::bip39, 12));
  EXPECT_FALSE(isValidWordCount(Mode::bip39, 27));
}

}  // namespace
}  // namespace krv99
