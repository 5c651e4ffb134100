// What verify tells beyond the verdict: the list word a misspelt word most
// likely is, and where a written copy differs from the derived words. The
// expected neighbours were listed from the word list file by a separate
// script, not by this code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/compare.h"
#include "commands/suggest.h"
#include "wordlist/wordlist.h"

namespace krv99 {
namespace {

const Wordlist& list() {
  const auto loaded = getWordlist();
  EXPECT_TRUE(loaded.has_value());
  return **loaded;
}

TEST(SuggestWords, PrefixThenOneEdit) {
  struct Case {
    std::string typed;
    std::vector<std::string_view> want;
  };
  const std::vector<Case> cases = {
      // The first four letters fix the word, whatever follows them.
      {"usefull", {"useful"}},
      {"abandonn", {"abandon"}},
      {"aban", {"abandon"}},
      {"abanxyzzyq", {"abandon"}},
      {"actt", {"act"}},
      {"wint", {"winter"}},  // six words are one edit away: too many, the prefix decides
      {"winer", {"wine", "winner", "winter"}},  // the prefix word first
      // One edit: a swap, an added or a dropped letter, a changed one.
      {"uesful", {"useful"}},
      {"zooo", {"zoo"}},
      {"zo", {"zoo"}},
      {"lov", {"love"}},
      {"zoo\u0308", {"zoo"}},  // "zoö" in lookup form: the mark is one letter
      // Several neighbours, in list order, up to three.
      {"wirld", {"wild", "world"}},
      {"hom", {"home", "mom"}},
      {"ca", {"can", "car", "cat"}},
      {"tral", {"trap", "tray", "trial"}},
      // More than three, or none at all: no guess.
      {"mose", {}},
      {"ar", {}},
      {"sitr", {}},
      {"xyzzyx", {}},
      {"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq", {}},
      {"\xff\xfe", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(suggestWords(c.typed, list()), c.want);
  }
}

TEST(DifferingPositions, NamesEachPositionFromOne) {
  const std::string derived = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  struct Case {
    std::string name;
    std::vector<std::string_view> written;
    std::vector<std::size_t> want;
  };
  const std::vector<Case> cases = {
      {"same", {"legal", "winner", "thank", "year", "wave", "sausage", "worth", "useful", "legal", "winner", "thank", "yellow"}, {}},
      {"one replaced", {"legal", "winner", "thank", "year", "wave", "sausage", "worth", "useful", "legal", "winner", "thank", "zoo"}, {12}},
      {"two swapped", {"legal", "winner", "thank", "year", "sausage", "wave", "worth", "useful", "legal", "winner", "thank", "yellow"}, {5, 6}},
      {"first and last", {"zoo", "winner", "thank", "year", "wave", "sausage", "worth", "useful", "legal", "winner", "thank", "zoo"}, {1, 12}},
      {"shorter", {"legal", "winner"}, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"longer", {"legal", "winner", "thank", "year", "wave", "sausage", "worth", "useful", "legal", "winner", "thank", "yellow", "zoo"}, {13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(differingPositions(c.written, derived), c.want);
  }
}

TEST(DescribeCopy, MatchPositionsOrOtherWords) {
  struct Case {
    std::vector<std::size_t> positions;
    std::size_t count;
    bool krv99;
    CopyVerdict want;
  };
  const std::string kOther = "from the words of this Master Secret";
  const std::vector<Case> cases = {
      {{}, 27, true, {true, "✅ The written copy matches: all 27 words are right", ""}},
      {{}, 12, false, {true, "✅ The written copy matches: all 12 words are right", ""}},
      {{5}, 27, true, {false, "❌ Word 5 differs " + kOther, "   Every other word is right"}},
      {{5, 17}, 27, true, {false, "❌ Words 5 and 17 differ " + kOther, "   Every other word is right"}},
      {{3, 5, 17}, 27, true, {false, "❌ Words 3, 5 and 17 differ " + kOther, "   Every other word is right"}},
      // Half the words still reads as slips; more than half as other words.
      {{1, 2, 3, 4, 5, 6}, 12, false, {false, "❌ Words 1, 2, 3, 4, 5 and 6 differ " + kOther, "   Every other word is right"}},
      {{1, 2, 3, 4, 5, 6, 7}, 12, false,
       {false, "❌ The written copy does not match this Master Secret: 7 of 12 words differ",
        "   A different Master Secret or passphrase changes every word"}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, true,
       {false, "❌ The written copy does not match this Master Secret: 9 of 9 words differ",
        "   A different Master Secret, passphrase, --stretch or --custom-salt changes every word"}},
  };
  for (const auto& c : cases) {
    const CopyVerdict got = describeCopy(c.positions, c.count, c.krv99);
    SCOPED_TRACE(c.want.text);
    EXPECT_EQ(got.matches, c.want.matches);
    EXPECT_EQ(got.text, c.want.text);
    EXPECT_EQ(got.hint, c.want.hint);
  }
}

}  // namespace
}  // namespace krv99
