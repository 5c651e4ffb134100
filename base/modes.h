// The two generation schemes and their word-count tables. Built once before
// main (constant initialisation) and never changed.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace krv99 {

// A Mode is the scheme's name, compared exactly: "krv99" or "bip39".
inline constexpr std::string_view kModeKRV99 = "krv99";
inline constexpr std::string_view kModeBIP39 = "bip39";

inline constexpr std::array<std::int32_t, 11> kKRV99WordCounts{9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99};
inline constexpr std::array<std::int32_t, 2> kBIP39WordCounts{12, 24};

// The accepted counts of a mode in table order; empty for an unknown mode.
constexpr std::span<const std::int32_t> validWordCounts(std::string_view mode) {
  if (mode == kModeKRV99) return kKRV99WordCounts;
  if (mode == kModeBIP39) return kBIP39WordCounts;
  return {};
}

// The count used when none is given; 0 for an unknown mode.
constexpr std::int32_t defaultWordCounts(std::string_view mode) {
  if (mode == kModeKRV99) return 27;
  if (mode == kModeBIP39) return 24;
  return 0;
}

constexpr bool isValidWordCountForMode(std::int32_t count, std::string_view mode) {
  const auto counts = validWordCounts(mode);
  return std::find(counts.begin(), counts.end(), count) != counts.end();
}

}  // namespace krv99
