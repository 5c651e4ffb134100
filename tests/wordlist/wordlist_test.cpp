/*
 * Tests the word list parser on synthetic lists and on the embedded list. parseWordlist must
 * ignore line-ending style, blank lines, lines of only white space, comment lines and trailing
 * white space. It must require exactly 2048 words before checking for duplicates. find returns an
 * index or -1. The embedded list is parsed once and shared by every getWordlist caller, including
 * threads racing on first use.
 */
#include "wordlist/wordlist.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace krv99 {
namespace {

// A valid list of 2048 distinct words: w0000 ... w2047.
std::vector<std::string> syntheticWords() {
  std::vector<std::string> words;
  // substr(1) drops the leading 1 to zero-pad to four digits: i = 7 gives "10007", then "0007",
  // then "w0007".
  for (int i = 0; i < 2048; ++i) words.push_back("w" + std::to_string(10000 + i).substr(1));
  return words;
}

std::string join(const std::vector<std::string>& lines, const std::string& eol) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // eol goes only between lines, so there is no trailing break unless a caller appends one.
    if (i) out += eol;
    out += lines[i];
  }
  return out;
}

TEST(ParseWordlist, LayoutVariantsLoadIdentically) {
  const auto words = syntheticWords();
  // Header comment, empty line and spaces-only line, then an indented '#' line and a tab-only line
  // between words; none of these may count as words.
  std::vector<std::string> withComments = {"# header comment", "", "   "};
  withComments.insert(withComments.end(), words.begin(), words.begin() + 1000);
  withComments.push_back("  # a comment between words");
  withComments.push_back("\t");
  withComments.insert(withComments.end(), words.begin() + 1000, words.end());

  const std::vector<std::string> inputs = {
      join(words, "\n"),
      join(words, "\r\n"),
      join(words, "\n") + "\n",
      join(words, "\n") + "\n\n",
      join(withComments, "\n"),
      join(words, "  \t\n"),  // trailing white space on every line
  };
  for (const auto& in : inputs) {
    auto list = parseWordlist(in);
    ASSERT_TRUE(list.has_value()) << list.error().message();
    EXPECT_EQ(list->words, words);
    // Indexes at both ends and on each side of the split at 1000 show that the skipped lines shift
    // no positions.
    for (int i : {0, 999, 1000, 2047}) EXPECT_EQ(list->find(words[static_cast<std::size_t>(i)]), i);
  }
}

TEST(ParseWordlist, Failures) {
  auto words = syntheticWords();
  struct Case {
    std::string bytes;
    std::string error;
  };
  auto dup = words;
  // The error names the repeated word, not where it occurs.
  dup[1500] = dup[7];
  auto shortList = words;
  shortList.pop_back();
  auto longList = words;
  longList.push_back("extra");
  auto shortWithDup = shortList;
  shortWithDup[3] = shortWithDup[4];
  const std::vector<Case> cases = {
      {join(shortList, "\n"), "wordlist has 2047 words, expected 2048"},
      {join(longList, "\n"), "wordlist has 2049 words, expected 2048"},
      {join(dup, "\n"), "duplicate word: w0007"},
      {join(shortWithDup, "\n"), "wordlist has 2047 words, expected 2048"},  // count is checked first
      {"", "wordlist has 0 words, expected 2048"},
  };
  for (const auto& c : cases) {
    auto list = parseWordlist(c.bytes);
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().message(), c.error);
  }
}

TEST(ParseWordlist, HashInsideALineIsPartOfTheWord) {
  auto words = syntheticWords();
  words[5] = "wo#rd";
  words[6] = "two words";  // inner spaces are kept: only whole lines are words
  auto list = parseWordlist(join(words, "\n"));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->find("wo#rd"), 5);
  EXPECT_EQ(list->find("two words"), 6);
}

TEST(EmbeddedWordlist, IsTheBip39EnglishList) {
  ASSERT_TRUE(loadWordlist().has_value());
  auto list = getWordlist();
  ASSERT_TRUE(list.has_value());
  const Wordlist& w = **list;
  ASSERT_EQ(w.words.size(), 2048u);
  EXPECT_EQ(w.words.front(), "abandon");
  EXPECT_EQ(w.words.back(), "zoo");
  EXPECT_EQ(w.find("abandon"), 0);
  EXPECT_EQ(w.find("zoo"), 2047);
  // find is case-sensitive.
  EXPECT_EQ(w.find("Abandon"), -1);
  // loadedWordlist and getWordlist refer to one object.
  EXPECT_EQ(&loadedWordlist(), &w);
  // Later calls hand out the same list, not a new parse.
  EXPECT_EQ(*getWordlist(), &w);
}

TEST(EmbeddedWordlist, ConcurrentFirstUseSeesOneList) {
  std::vector<const Wordlist*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot, so no lock is needed, and join makes the writes
    // visible before they are compared.
    threads.emplace_back([&seen, i] { seen[i] = *getWordlist(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace krv99
