// How many rows a typed line took on the screen: the erase after verify goes
// back exactly that far, so a row too few leaves words in sight.
#include "terminal/erase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krv99 {
namespace {

std::string times(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(EchoRows, WrapsAsATerminalDoes) {
  const std::string prompt = "📝 Enter mnemonic to verify: ";  // 29 columns: the emoji takes two
  struct Case {
    std::string name;
    std::string text;
    std::size_t columns;
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {"empty", "", 80, 1},
      {"short", "abc", 80, 1},
      {"exactly full: the wrap waits", times("a", 80), 80, 1},
      {"one more", times("a", 81), 80, 2},
      {"three rows", times("a", 161), 80, 3},
      {"prompt fits", prompt, 29, 1},
      {"prompt one column short", prompt, 28, 2},
      {"prompt and 27 words", prompt + times("abandon ", 26) + "zoo", 80, 3},
      {"a wide letter moves whole", times("a", 79) + "漢", 80, 2},
      {"wide letters fill", times("漢", 40), 80, 1},
      {"tabs stop at the last column", times("\t", 20), 80, 1},
      {"tab then letters", "\t" + times("a", 72), 80, 1},
      {"tab then one letter too many", "\t" + times("a", 73), 80, 2},
      {"control characters show as ^X", times("\x01", 40), 80, 1},
      {"one more ^X", times("\x01", 41), 80, 2},
      {"combining marks take no column", times("e\u0301", 80), 80, 1},
      {"bytes that are no UTF-8: one each", times("\xff", 81), 80, 2},
      {"width unknown", times("a", 500), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(echoRows(c.text, c.columns), c.rows);
  }
}

}  // namespace
}  // namespace krv99
