// How many rows a typed line took on the screen: the erase after verify goes
// back exactly that far, so a row too few leaves words in sight.
#include "terminal/erase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/util/text.h"

namespace krv99 {
namespace {

using test::repeat;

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
      {"exactly full: the wrap waits", repeat("a", 80), 80, 1},
      {"one more", repeat("a", 81), 80, 2},
      {"three rows", repeat("a", 161), 80, 3},
      {"prompt fits", prompt, 29, 1},
      {"prompt one column short", prompt, 28, 2},
      {"prompt and 27 words", prompt + repeat("abandon ", 26) + "zoo", 80, 3},
      {"a wide letter moves whole", repeat("a", 79) + "漢", 80, 2},
      {"wide letters fill", repeat("漢", 40), 80, 1},
      {"tabs stop at the last column", repeat("\t", 20), 80, 1},
      {"tab then letters", "\t" + repeat("a", 72), 80, 1},
      {"tab then one letter too many", "\t" + repeat("a", 73), 80, 2},
      {"control characters show as ^X", repeat("\x01", 40), 80, 1},
      {"one more ^X", repeat("\x01", 41), 80, 2},
      {"combining marks take no column", repeat("e\u0301", 80), 80, 1},
      {"bytes that are no UTF-8: one each", repeat("\xff", 81), 80, 2},
      {"width unknown", repeat("a", 500), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(echoRows(c.text, c.columns), c.rows);
  }
}

}  // namespace
}  // namespace krv99
