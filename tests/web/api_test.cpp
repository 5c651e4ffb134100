/*
 * Tests the web API's request decoder and response encoder against tables of cases. For each
 * accepted body, the decoded secret, passphrase, mode and word count are compared with the
 * expected values, and absent fields are expected as empty or zero. For rejected bodies, the test
 * only checks that no value is returned. A pair of nesting cases pins the exact depth limit, and
 * the response cases compare every output byte, including escapes and the final line feed.
 */
#include "web/api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krv99 {
namespace {

// Expected fields for one accepted body; the decoder returns secret and passphrase as buffers, so
// they are read through view() before being compared.
struct Decoded {
  std::string secret;
  std::string passphrase;
  // The cases at 2147483647 and -2147483648 show these fields take the full signed 32-bit range.
  std::int32_t mode;
  std::int32_t wordCount;
};

// Only the first JSON value counts and trailing text is ignored. Key names match after Unicode
// case folding, a later key overwrites an earlier one, and null leaves a field unchanged.
TEST(DecodeWebRequest, AcceptedBodies) {
  struct Case {
    std::string body;
    Decoded want;
  };
  const std::vector<Case> cases = {
      {R"({"secret":"abc","passphrase":"p","mode":1,"wordCount":24})", {"abc", "p", 1, 24}},
      {"{}", {"", "", 0, 0}},
      {"null", {"", "", 0, 0}},
      {"  \t\r\n null", {"", "", 0, 0}},
      {"nullx", {"", "", 0, 0}},                                  // only the first value counts
      {R"({"secret":"a"} {"secret":"b"})", {"a", "", 0, 0}},      // so does this one
      {R"({"secret":"a"}garbage)", {"a", "", 0, 0}},
      {R"({"secret":null,"mode":null,"wordCount":null})", {"", "", 0, 0}},
      {R"({"secret":"a","secret":null})", {"a", "", 0, 0}},       // null leaves the field as it is
      {R"({"secret":"a","secret":"b"})", {"b", "", 0, 0}},        // a later key wins
      {R"({"Secret":"a","secret":"b"})", {"b", "", 0, 0}},        // exact and folded name the same field
      {R"({"secret":"b","SECRET":"a"})", {"a", "", 0, 0}},
      {R"({"WORDCOUNT":9,"Mode":1,"PassPhrase":"x"})", {"", "x", 1, 9}},
      {"{\"\xC5\xBF" "ecret\":\"a\"}", {"a", "", 0, 0}},         // U+017F folds to s
      {R"({"secre":"a","secrets":"b","word_count":3})", {"", "", 0, 0}},  // unknown keys ignored
      {R"({"x":[1,{"secret":"no"}],"y":{"mode":"no"},"z":1.5,"w":true})", {"", "", 0, 0}},
      {R"({"mode":-0,"wordCount":2147483647})", {"", "", 0, 2147483647}},
      {R"({"wordCount":-2147483648})", {"", "", 0, -2147483648}},
      {R"({"secret":"\u00e9\n\"\\\/\ud83d\ude00"})", {"\xC3\xA9\n\"\\/\xF0\x9F\x98\x80", "", 0, 0}},
      {R"({"secret":"a\u0000b"})", {std::string("a\0b", 3), "", 0, 0}},
  };
  for (const Case& c : cases) {
    const auto got = decodeWebRequest(c.body);
    // ASSERT ends the test at the first rejected body, so got-> is never read when it holds no
    // value.
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().message();
    EXPECT_EQ(got->secret.view(), c.want.secret) << c.body;
    EXPECT_EQ(got->passphrase.view(), c.want.passphrase) << c.body;
    EXPECT_EQ(got->mode, c.want.mode) << c.body;
    EXPECT_EQ(got->wordCount, c.want.wordCount) << c.body;
  }
}

// Rejections cover a non-object top level, wrong member types, numbers with a fraction or exponent
// or outside 32 bits, invalid UTF-8, and non-JSON syntax.
TEST(DecodeWebRequest, InvalidBodies) {
  const std::vector<std::string> cases = {
      "",
      "   ",
      "{",
      R"({"secret":"abc")",
      "not json",
      "[]",
      R"([{"secret":"a"}])",
      "\"text\"",
      "12",
      "true",
      "\xEF\xBB\xBF{}",                      // a byte-order mark is not JSON
      R"({"mode":"1"})",                     // a string for a number
      R"({"mode":"bip39"})",
      R"({"wordCount":1.0})",                // a fraction, even .0
      R"({"wordCount":1e2})",                // an exponent
      R"({"wordCount":12E0})",
      R"({"wordCount":-0.0})",
      R"({"wordCount":2147483648})",         // outside signed 32 bits
      R"({"wordCount":-2147483649})",
      R"({"mode":99999999999999999999})",
      R"({"secret":12345678})",              // a number for a text
      R"({"passphrase":true})",
      R"({"secret":["a"]})",
      R"({"secret":{"a":1}})",
      R"({"mode":[1]})",
      R"({"mode":false})",
      R"({"mode":01})",
      "{\"secret\":\"\xFF\"}",              // not UTF-8
      R"({"secret":"\ud800"})",              // a lone surrogate
      "{'secret':'a'}",
      R"({"secret":"a",})",
  };
  for (const std::string& body : cases) {
    EXPECT_FALSE(decodeWebRequest(body).has_value()) << body;
  }
}

TEST(DecodeWebRequest, NestingLimit) {
  // The outer object plus depth-1 arrays gives depth levels in all; for example, nested(3) is
  // {"x":[[]]}.
  const auto nested = [](int depth) {
    return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // Accepting 10000 levels and rejecting 10001 fixes the limit exactly.
  EXPECT_TRUE(decodeWebRequest(nested(10000)).has_value());
  EXPECT_FALSE(decodeWebRequest(nested(10001)).has_value());
}

TEST(EncodeWebResponse, MembersAndEscapes) {
  struct Case {
    bool success;
    std::string result;
    std::string error;
    std::string want;
  };
  const std::vector<Case> cases = {
      {true, "abandon about", "", "{\"success\":true,\"result\":\"abandon about\"}\n"},
      {true, "", "", "{\"success\":true}\n"},
      {false, "", "Invalid request", "{\"success\":false,\"error\":\"Invalid request\"}\n"},
      {false, "", "a\"b\\c\n\t\r\b\f\x01<>&", R"({"success":false,"error":"a\"b\\c\n\t\r\b\f\u0001\u003c\u003e\u0026"})" "\n"},
      {false, "", "\xE2\x80\xA8 \xE2\x80\xA9 \xFF \xC3\xA9", R"({"success":false,"error":"\u2028 \u2029 \ufffd )" "\xC3\xA9\"}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeWebResponse(c.success, c.result, c.error).view(), c.want);
  }
}

}  // namespace
}  // namespace krv99
