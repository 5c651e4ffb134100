#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krv99 {
namespace {

TEST(Unicode, TrimSpaceRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"  word \n", "word"},
      {"\t\r\nword\r\n", "word"},
      {"\u00a0\u3000word\u2003\u0085", "word"},       // no-break, ideographic, em space, NEL
      {"inner  space", "inner  space"},
      {"\u200bword\u200b", "\u200bword\u200b"},       // zero-width space is no White_Space
      {" \xff ", "\xff"},                             // invalid byte is kept, not trimmed
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

// What reaches the terminal from a typed word or an argument: control
// characters and broken UTF-8 only as escapes, everything else as given.
TEST(Unicode, Showable) {
  struct Case {
    std::string in, bare, quoted;
  };
  const std::vector<Case> cases = {
      {"", "", "\"\""},
      {"abandon", "abandon", "\"abandon\""},
      {"é€😀", "é€😀", "\"é€😀\""},                                     // 2-, 3- and 4-byte sequences
      {"a\nb\tc\rd", "a\\nb\\tc\\rd", "\"a\\nb\\tc\\rd\""},         // the short forms
      {std::string("nu\0ll", 5), "nu\\x00ll", "\"nu\\x00ll\""},             // NUL stays visible
      {"\x1b]0;T\x07\x7f", "\\x1b]0;T\\x07\\x7f", "\"\\x1b]0;T\\x07\\x7f\""},  // C0 and DEL
      {"\xc2\x80\xc2\x9b\xc2\xa0", "\\u0080\\u009b\xc2\xa0", "\"\\u0080\\u009b\xc2\xa0\""},  // C1 only
      {"bad\xff\xc3", "bad\\xff\\xc3", "\"bad\\xff\\xc3\""},           // invalid and truncated bytes
      {"\xe2\x82", "\\xe2\\x82", "\"\\xe2\\x82\""},                    // each byte of a cut sequence
      {"say \"hi\" \\", "say \"hi\" \\", "\"say \\\"hi\\\" \\\\\""},  // quoting only when quoted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(showable(c.in), c.bare) << c.bare;
    EXPECT_EQ(showable(c.in, true), c.quoted) << c.quoted;
    SecretBuffer secret("1:");
    appendShowable(secret, c.in);
    EXPECT_EQ(secret.view(), "1:" + c.bare) << c.bare;
  }
}

TEST(Unicode, SplitFieldsDropsEmptyPieces) {
  const auto fields = splitFields("\t abandon  ability\u00a0able \n");
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0], "abandon");
  EXPECT_EQ(fields[1], "ability");
  EXPECT_EQ(fields[2], "able");
  EXPECT_TRUE(splitFields(" \t\n").empty());
}

TEST(Unicode, NfkdDecomposesAndFoldsCompatibilityForms) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"caf\u00e9", "cafe\u0301"},                 // precomposed -> base + combining acute
      {"cafe\u0301", "cafe\u0301"},                // already decomposed
      {"\ufb01", "fi"},                            // ligature
      {"\uff21\uff22\uff23", "ABC"},               // full-width letters
      {"\u1e69", "s\u0323\u0307"},                 // s with dot below and above: canonical order
      {"s\u0307\u0323", "s\u0323\u0307"},          // reordered by combining class
      {"\u3300", "\u30a2\u30cf\u309a\u30fc\u30c8"},  // square katakana
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nfkd(c.in).view(), c.want) << c.in;
}

TEST(Unicode, NfkdPassesInvalidBytesThroughUnchanged) {
  // Different invalid inputs must never collapse into the same text.
  EXPECT_EQ(nfkd("a\xff" "caf\u00e9").view(), "a\xff" "cafe\u0301");
  EXPECT_EQ(nfkd("\xc3").view(), "\xc3");
  EXPECT_NE(nfkd("\xfe").view(), nfkd("\xff").view());
  EXPECT_EQ(nfkd("\xed\xa0\x80").view(), "\xed\xa0\x80");  // encoded surrogate
}

// The readers hand the engine the text as read and the engine normalises
// it; the same text handed over already in NFKD form must give the same
// words, so a second NFKD changes nothing, invalid bytes beside combining
// marks included.
TEST(Unicode, NfkdOfItsOwnResultChangesNothing) {
  const std::vector<std::string> cases = {
      "\u338f\u338f\u338f", "-\uff11\uff12\uff13", "caf\u00e9 \ufb01", "s\u0307\u0323\u1e69",
      "a\xff\u0301\u0323", "\xcc\xcc\x81" "e\u0301", "\xe2\x82\u00e9", "\xc3\u00e9\xff",
      "\xed\xa0\x80\u0301", "\u3300\xf0\x9f\u2460",
  };
  for (const auto& text : cases) {
    const SecretBuffer once = nfkd(text);
    EXPECT_EQ(nfkd(once.view()).view(), once.view()) << text;
  }
}

TEST(Unicode, ToLowerMapsEveryCodePoint) {
  EXPECT_EQ(lowerCase("ABANDON Zoo").view(), "abandon zoo");
  EXPECT_EQ(lowerCase("\u00c9T\u00c9").view(), "\u00e9t\u00e9");
  EXPECT_EQ(lowerCase("\xff" "A").view(), "\xff" "a");
}

TEST(Unicode, DecodeRuneReportsInvalidSequencesAsReplacement) {
  const Rune ok = decodeRune("\u20ac", 0);
  EXPECT_TRUE(ok.valid);
  EXPECT_EQ(ok.value, U'\u20ac');
  EXPECT_EQ(ok.size, 3u);
  const Rune bad = decodeRune("\xe2\x82", 0);  // truncated
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.value, U'\uFFFD');
  EXPECT_EQ(bad.size, 1u);
}

}  // namespace
}  // namespace krv99
