// The verify command's verdict and its output, without a process. The BIP-39
// mnemonics are the published test vectors (entropy 00.., 7f.., 80.., ff..,
// and 9e885d952ad362caeb4efe34a8e91bd2).
#include "commands/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/commands/collect.h"
#include "tests/util/text.h"

namespace krv99 {
namespace {

using test::repeat;

// These constants double as inputs and, in DerivableCountsKeepTheirLookupForms, as expected lookup
// forms, so they must stay lowercase with single spaces between words.
const std::string k12Zero = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string k12Legal = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::string k12Letter = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
const std::string k12Zoo = "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong";
const std::string k12Ozone = "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic";
const std::string k24Zero =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art";
const std::string k24Legal =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful "
    "legal winner thank year wave sausage worth title";

// 27 distinct list words in no particular order: KRV-99 has no checksum.
const std::string k27 =
    "zoo abandon legal winner thank year wave sausage worth useful yellow letter advice cage absurd "
    "amount doctor acoustic avoid above wrong ozone drill grab fiber curtain grace";

// Only 9, 18, 27 and 99 map to krv99 and only 12 and 24 to bip39; every other count, including
// zero and negatives, gets no mode. The last case, 1<<32 | 12, has 12 in its low 32 bits: if the
// count were cut to a 32-bit int before the lookup, it would read as 12 and wrongly give "bip39".
TEST(DetectMode, KRV99ListFirstThenBIP39) {
  const std::vector<std::pair<std::int64_t, std::string_view>> cases = {
      {9, "krv99"},  {18, "krv99"}, {27, "krv99"}, {99, "krv99"}, {12, "bip39"}, {24, "bip39"},
      {0, ""},       {-1, ""},      {13, ""},      {15, ""},      {21, ""},      {100, ""},
      {1ll << 32 | 12, ""},
  };
  for (const auto& [count, want] : cases) {
    const auto got = detectModeFromWordCount(count);
    // value_or("") turns "no mode" into an empty string so one column holds both outcomes;
    // streaming the count names the failing case.
    EXPECT_EQ(got.value_or(""), want) << count;
  }
}

// One expected result of checkMnemonicLine. mode is empty when the count has no mode, and
// invalidWords is the "position:word" list with positions counted from 1.
struct LineCase {
  std::string name;
  std::string line;
  VerifyStatus status;
  std::int64_t count;
  std::string mode;
  std::string invalidWords;
};

// The verdicts follow a fixed order. The count is checked first, so 13 non-list words ("nope") are
// a count error. Unknown words come next, so one misspelling is never reported as a checksum
// failure. The checksum runs last and only in bip39 mode, so swapped or repeated list words fail
// only there. Splitting accepts tabs and Unicode spaces, and matching folds case, width and
// ligatures. A reported word keeps its letter case ("Foo", "BAZ") but appears decomposed: a typed
// "zoö" is reported as "zoo" plus a combining mark.
TEST(CheckMnemonicLine, VerdictsInTheFixedOrder) {
  const std::vector<LineCase> cases = {
      {"bip39 12 zero", k12Zero, VerifyStatus::kValid, 12, "bip39", ""},
      {"bip39 12 legal", k12Legal, VerifyStatus::kValid, 12, "bip39", ""},
      {"bip39 12 letter", k12Letter, VerifyStatus::kValid, 12, "bip39", ""},
      {"bip39 12 zoo", k12Zoo, VerifyStatus::kValid, 12, "bip39", ""},
      {"bip39 24 zero", k24Zero, VerifyStatus::kValid, 24, "bip39", ""},
      {"bip39 24 legal", k24Legal, VerifyStatus::kValid, 24, "bip39", ""},
      {"upper case", "LEGAL WINNER THANK YEAR WAVE SAUSAGE WORTH USEFUL LEGAL WINNER THANK YELLOW",
       VerifyStatus::kValid, 12, "bip39", ""},
      {"mixed case, tabs and spaces", "\t  Legal wInNer\t\tthank  YEAR wave sausage worth useful legal winner thank Yellow \t",
       VerifyStatus::kValid, 12, "bip39", ""},
      {"unicode spaces", "ozone\u00a0drill\u3000grab fiber\u2003curtain grace pudding thank cruise elder eight picnic",
       VerifyStatus::kValid, 12, "bip39", ""},
      {"ligature and full width", "\uff2f\uff3a\uff2f\uff2e\uff25 drill grab \ufb01ber curtain grace pudding thank cruise elder eight picnic",
       VerifyStatus::kValid, 12, "bip39", ""},
      {"krv99 27 any order", k27, VerifyStatus::kValid, 27, "krv99", ""},
      {"krv99 9 repeated", repeat("zoo", 9, " "), VerifyStatus::kValid, 9, "krv99", ""},
      {"krv99 99", repeat("Abandon", 99, " "), VerifyStatus::kValid, 99, "krv99", ""},
      {"wrong checksum 12", repeat("abandon", 12, " "), VerifyStatus::kInvalidChecksum, 12, "bip39", ""},
      {"wrong checksum 24", repeat("zoo", 24, " "), VerifyStatus::kInvalidChecksum, 24, "bip39", ""},
      {"two words swapped", "legal winner thank year wave sausage worth useful legal winner yellow thank",
       VerifyStatus::kInvalidChecksum, 12, "bip39", ""},
      {"misspelt as typed", "abandon Foo abandon abandon BAZ abandon abandon abandon abandon abandon abandon about",
       VerifyStatus::kInvalidWords, 12, "bip39", "2:Foo, 5:BAZ"},
      {"one misspelling is no checksum failure", "legal winner thank year wave sausage worth usefull legal winner thank yellow",
       VerifyStatus::kInvalidWords, 12, "bip39", "8:usefull"},
      {"krv99 bad words", repeat("zoo", 26, " ") + " zo\u00f6", VerifyStatus::kInvalidWords, 27, "krv99",
       "27:zoo\u0308"},
      {"empty", "", VerifyStatus::kInvalidWordCount, 0, "", ""},
      {"only blanks", " \t ", VerifyStatus::kInvalidWordCount, 0, "", ""},
      {"13 list words", repeat("zoo", 13, " "), VerifyStatus::kInvalidWordCount, 13, "", ""},
      {"15", repeat("zoo", 15, " "), VerifyStatus::kInvalidWordCount, 15, "", ""},
      {"18 is krv99", repeat("zoo", 18, " "), VerifyStatus::kValid, 18, "krv99", ""},
      {"21", repeat("zoo", 21, " "), VerifyStatus::kInvalidWordCount, 21, "", ""},
      {"11", repeat("zoo", 11, " "), VerifyStatus::kInvalidWordCount, 11, "", ""},
      {"count before words", repeat("nope", 13, " "), VerifyStatus::kInvalidWordCount, 13, "", ""},
  };
  // SCOPED_TRACE labels every failing expectation in the loop with the case name, since one test
  // body runs all the cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VerifyOutcome got = checkMnemonicLine(c.line);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.wordCount, c.count);
    EXPECT_EQ(got.mode, c.mode);
    // invalidWords is compared through view() as plain text, so separators and spacing must match
    // exactly.
    EXPECT_EQ(got.invalidWords.view(), c.invalidWords);
  }
}

// With several bad words spread through the line, the checker must go on past the first one and
// report every bad word in ascending position order.
TEST(CheckMnemonicLine, EveryWordIsTestedInOrder) {
  std::string line;
  // i % 4 == 0 holds for i = 4, 8, ..., 24, giving six bad words among 27, a krv99 count. The
  // trailing space shows that a blank at the end is ignored.
  for (int i = 1; i <= 27; ++i) line += (i % 4 == 0 ? "x" + std::to_string(i) : "zoo") + " ";
  const VerifyOutcome got = checkMnemonicLine(line);
  EXPECT_EQ(got.status, VerifyStatus::kInvalidWords);
  EXPECT_EQ(got.invalidWords.view(), "4:x4, 8:x8, 12:x12, 16:x16, 20:x20, 24:x24");
}

// The lookup forms are what the suggestions are made from: case, width and
// composed letters do not hide a word's neighbours.
TEST(CheckMnemonicLine, SuggestionsFollowTheInvalidWords) {
  // Suggestions are keyed by position like invalidWords, and several candidates are joined by " or
  // ". A position with no candidate is left out, so "mose" and "xyzzy" give an empty string even
  // though the status is still kInvalidWords. Upper-case and full-width typing ("USEFULL",
  // "ｕｓｅｆｕｌｌ") still find "useful".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"legal winner thank year wave sausage worth USEFULL legal winner thank yellow", "8:useful"},
      {"ZOOO " + repeat("zoo", 25, " ") + " abandon1", "1:zoo, 27:abandon"},
      {repeat("zoo", 26, " ") + " zo\u00f6", "27:zoo"},
      {"\uff55\uff53\uff45\uff46\uff55\uff4c\uff4c winner thank year wave sausage worth wirld legal winner thank yellow",
       "1:useful, 8:wild or world"},
      {"abandon mose abandon abandon xyzzy abandon abandon abandon abandon abandon abandon about", ""},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    const VerifyOutcome got = checkMnemonicLine(line);
    EXPECT_EQ(got.status, VerifyStatus::kInvalidWords);
    EXPECT_EQ(got.suggestions.view(), want);
  }
}

// Every verdict on a count that can be derived keeps the words for the check
// against the Master Secret, a misspelt one as typed (never its suggestion).
TEST(CheckMnemonicLine, DerivableCountsKeepTheirLookupForms) {
  // words holds the lookup forms: lowercase and joined by single spaces. A misspelt word stays as
  // typed, lowercased ("yaer"), and is not replaced by a suggestion. A count with no mode leaves
  // words empty.
  const struct {
    std::string line;
    VerifyStatus status;
    std::string words;
  } cases[] = {
      {"  LEGAL winner\tthank year wave sausage worth useful legal winner thank Yellow", VerifyStatus::kValid, k12Legal},
      {"legal winner thank YAER wave sausage worth useful legal winner thank yellow", VerifyStatus::kInvalidWords,
       "legal winner thank yaer wave sausage worth useful legal winner thank yellow"},
      {repeat("Abandon", 12, " "), VerifyStatus::kInvalidChecksum, repeat("abandon", 12, " ")},
      {repeat("abandon", 13, " "), VerifyStatus::kInvalidWordCount, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const VerifyOutcome got = checkMnemonicLine(c.line);
    EXPECT_EQ(got.status, c.status);
    std::string joined;
    // Joining with single spaces and no leading space lets the result be compared directly with
    // the constants above.
    for (const auto& word : got.words) joined += (joined.empty() ? "" : " ") + std::string(word.view());
    EXPECT_EQ(joined, c.words);
  }
}

// The collector renders each colour as an opening "<38;5;Nm>" tag and "</>" as its close, so the
// expected text shows which colour each line is written in.
TEST(WriteVerifyOutcome, ExactOutputAndStatus) {
  const std::string purple = "<38;5;141m>", red = "<38;5;196m>", green = "<38;5;46m>", yellow = "<38;5;226m>",
                    cyan = "<38;5;51m>";
  struct Case {
    std::string line;
    // status is writeVerifyOutcome's return value: 0 for a valid mnemonic and 1 for every failure
    // here.
    int status;
    std::string output;
  };
  // A bad count prints one red line with no mode header. A valid line gets a blank line before and
  // after the mode header, and krv99 adds a yellow no-checksum warning. A 24-word checksum failure
  // adds a warning because that count could also be krv99. The cyan suggestion line appears only
  // when some word has a candidate: "Foo" has none, so only position 5 is listed, and "xyzzy" gets
  // no line at all.
  const std::vector<Case> cases = {
      {"", 1, red + "❌ Invalid word count: 0</>\n"},
      {repeat("zoo", 21, " "), 1, red + "❌ Invalid word count: 21</>\n"},
      {k12Legal, 0,
       "\n" + purple + "📋 Detected mode: BIP39</>\n\n" + green + "✅ Valid mnemonic!</>\n" +
           "   Word Count:  12\n   Mode:        BIP39\n"},
      {k27, 0,
       "\n" + purple + "📋 Detected mode: KRV99</>\n\n" + green + "✅ Valid mnemonic!</>\n" +
           "   Word Count:  27\n   Mode:        KRV99\n" + yellow +
           "⚠️  KRV-99 words carry no checksum: a wrong word from the list passes this test - only the check against "
           "the Master Secret tells it</>\n"},
      {repeat("abandon", 24, " "), 1,
       "\n" + purple + "📋 Detected mode: BIP39</>\n" + red + "❌ Invalid BIP39 checksum</>\n" + yellow +
           "⚠️  A KRV-99 mnemonic of 24 words has no checksum: if these words are one, this test does not apply</>\n"},
      {"abandon Foo abandon abandon BAZ abandon abandon abandon abandon abandon abandon about", 1,
       "\n" + purple + "📋 Detected mode: BIP39</>\n" + red + "❌ Invalid words: 2:Foo, 5:BAZ</>\n" + cyan +
           "💡 Did you mean: 5:bag or bar</>\n"},
      {"abandon xyzzy abandon abandon abandon abandon abandon abandon abandon abandon abandon about", 1,
       "\n" + purple + "📋 Detected mode: BIP39</>\n" + red + "❌ Invalid words: 2:xyzzy</>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    checktest::Collected out;
    // The outcome of checkMnemonicLine goes straight into the writer, so these cases test the
    // verdict and its rendering together.
    EXPECT_EQ(writeVerifyOutcome(checkMnemonicLine(c.line), out.sink()), c.status);
    EXPECT_EQ(out.text, c.output);
  }
}

}  // namespace
}  // namespace krv99
