// Text built from a repeated piece: rules, bars, runs of one word.
#pragma once

#include <string>
#include <string_view>

namespace krv99::test {

// `piece` `times` times, `separator` between two of them.
inline std::string repeat(std::string_view piece, int times, std::string_view separator = "") {
  std::string out;
  for (int i = 0; i < times; ++i) {
    if (i > 0) out += separator;
    out += piece;
  }
  return out;
}

}  // namespace krv99::test
