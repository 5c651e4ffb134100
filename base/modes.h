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

enum class Mode { krv99, bip39 };

// A mode's name, compared exactly: "krv99" or "bip39". Parsed into a Mode at
// the edges (command line, verify); the engines take the Mode.
inline constexpr std::string_view kModeKRV99 = "krv99";
inline constexpr std::string_view kModeBIP39 = "bip39";

constexpr std::optional<Mode> parseMode(std::string_view name) {
  if (name == kModeKRV99) return Mode::krv99;
  if (name == kModeBIP39) return Mode::bip39;
  return std::nullopt;
}

constexpr std::string_view modeName(Mode mode) { return mode == Mode::krv99 ? kModeKRV99 : kModeBIP39; }

inline constexpr std::array<std::int32_t, 11> kKRV99WordCounts{9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99};
inline constexpr std::array<std::int32_t, 2> kBIP39WordCounts{12, 24};

// The accepted counts of a mode in table order.
constexpr std::span<const std::int32_t> validWordCounts(Mode mode) {
  if (mode == Mode::krv99) return kKRV99WordCounts;
  return kBIP39WordCounts;
}

// The count used when none is given.
constexpr std::int32_t defaultWordCounts(Mode mode) { return mode == Mode::krv99 ? 27 : 24; }

// Whether `count` is one of the mode's accepted counts. Each table has one
// name, whether it is looked up by Mode or by name, and the count comes
// first in both, as the name reads.
constexpr bool isValidWordCountForMode(std::int32_t count, Mode mode) {
  const auto counts = validWordCounts(mode);
  return std::find(counts.begin(), counts.end(), count) != counts.end();
}

// The same tables keyed by name, for callers that hold the text.

// The accepted counts of a mode in table order; empty for an unknown mode.
constexpr std::span<const std::int32_t> validWordCounts(std::string_view mode) {
  const auto parsed = parseMode(mode);
  return parsed ? validWordCounts(*parsed) : std::span<const std::int32_t>{};
}

// The count used when none is given; 0 for an unknown mode.
constexpr std::int32_t defaultWordCounts(std::string_view mode) {
  const auto parsed = parseMode(mode);
  return parsed ? defaultWordCounts(*parsed) : 0;
}

constexpr bool isValidWordCountForMode(std::int32_t count, std::string_view mode) {
  const auto parsed = parseMode(mode);
  return parsed && isValidWordCountForMode(count, *parsed);
}

}  // namespace krv99
