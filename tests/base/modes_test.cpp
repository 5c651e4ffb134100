#include "base/modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace krv99 {
namespace {

// The word-count tables as the usage text and the documents state them,
// written out: each lookup, by Mode and by name, must give exactly these.
struct ModeTable {
  Mode mode;
  std::string_view name;
  std::vector<std::int32_t> counts;  // in table order
  std::int32_t defaultCount;
};
const ModeTable kTables[] = {
    {Mode::krv99, "krv99", {9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99}, 27},
    {Mode::bip39, "bip39", {12, 24}, 24},
};

TEST(Modes, TablesHoldTheStatedCounts) {
  for (const ModeTable& t : kTables) {
    EXPECT_EQ(modeName(t.mode), t.name);
    EXPECT_EQ(parseMode(t.name), t.mode);
    const auto byMode = validWordCounts(t.mode);
    const auto byName = validWordCounts(t.name);
    EXPECT_EQ(std::vector(byMode.begin(), byMode.end()), t.counts) << t.name;
    EXPECT_EQ(std::vector(byName.begin(), byName.end()), t.counts) << t.name;
    EXPECT_EQ(defaultWordCounts(t.mode), t.defaultCount) << t.name;
    EXPECT_EQ(defaultWordCounts(t.name), t.defaultCount) << t.name;
    // Every count from below zero to past the largest: valid exactly when listed.
    for (std::int32_t count = -1; count <= 120; ++count) {
      const bool listed = std::find(t.counts.begin(), t.counts.end(), count) != t.counts.end();
      EXPECT_EQ(isValidWordCountForMode(count, t.mode), listed) << t.name << " " << count;
      EXPECT_EQ(isValidWordCountForMode(count, t.name), listed) << t.name << " " << count;
    }
  }
}

// Names parse exactly: no case folding, trimming or near spellings.
TEST(Modes, OtherNamesHaveNoTable) {
  for (const std::string_view other : {"", "KRV99", "bip39 ", "krv", "bip-39"}) {
    EXPECT_FALSE(parseMode(other).has_value()) << other;
    EXPECT_TRUE(validWordCounts(other).empty());
    EXPECT_EQ(defaultWordCounts(other), 0);
    EXPECT_FALSE(isValidWordCountForMode(27, other));
    EXPECT_FALSE(isValidWordCountForMode(24, other));
  }
}

}  // namespace
}  // namespace krv99
