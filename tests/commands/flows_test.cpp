// The word count typed at the generate prompt.
#include <gtest/gtest.h>

#include <cstdint>

#include "commands/flows.h"

namespace krv99 {
namespace {

// Each answer yields its leading signed integer, with trailing text ignored, or the default 27
// when no digit follows the optional sign or the value leaves 32-bit range, e.g. "2147483648"
// gives 27.
TEST(WordCountAnswer, LeadingIntegerOrDefault) {
  struct Case {
    const char* answer;
    std::int32_t want;
  };
  const Case cases[] = {
      {"", 27},           {"36", 36},
      {"36 words", 36},   {"18", 18},
      {"+9", 9},          {"-9", -9},
      {"0", 0},           {"007", 7},
      {"words", 27},      {"x36", 27},
      {"+", 27},          {"- 9", 27},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"2147483648", 27}, {"-2147483649", 27},
      {"99999999999999999999", 27},
  };
  // Streaming the answer into the failure message shows which input failed.
  for (const auto& c : cases) EXPECT_EQ(detail::parseWordCountAnswer(c.answer, 27), c.want) << c.answer;
}

}  // namespace
}  // namespace krv99
