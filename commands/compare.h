// A written copy of a mnemonic held against the words derived from the
// Master Secret. What the user learns is where the copy is wrong, never what
// the right word is: the derived words are not shown.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krv99 {

// The positions, counted from 1, at which `written` (words in lookup form)
// and the words of `derived` (a mnemonic, words separated by single spaces)
// differ. A position that only one of the two has differs too.
std::vector<std::size_t> differingPositions(std::span<const std::string_view> written, std::string_view derived);

struct CopyVerdict {
  bool matches = false;
  std::string text;  // the verdict line, without line end
  std::string hint;  // a plain line under it; may be empty
};

// What to tell about a copy of `wordCount` words that differs at `positions`
// (from differingPositions). `krv99` names the options that change every
// KRV-99 word. When more than half of the words differ, the copy is no copy
// with slips of the pen but other words altogether: the line says so and the
// hint names what changes every word, instead of listing the positions.
CopyVerdict describeCopy(std::span<const std::size_t> positions, std::size_t wordCount, bool krv99);

}  // namespace krv99
