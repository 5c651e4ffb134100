#include <gtest/gtest.h>

#include <cstddef>

#include "wordlist/wordlist.h"

// The list this binary loads, linked in place of the embedded file (whose
// object in the library is then never pulled in): three words, one twice.
extern const unsigned char krv99_wordlist_txt[];
extern const std::size_t krv99_wordlist_txt_size;
const unsigned char krv99_wordlist_txt[] = "abandon\nability\nabandon\n";
const std::size_t krv99_wordlist_txt_size = sizeof krv99_wordlist_txt - 1;

namespace krv99 {
namespace {

TEST(FailedLoad, ErrorIsCachedAndNoListIsHandedOut) {
  const Status first = loadWordlist();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), "wordlist has 3 words, expected 2048");
  const Status again = loadWordlist();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), first.error().message());
  const auto list = getWordlist();
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message(), first.error().message());
  EXPECT_TRUE(loadedWordlist().words.empty());
}

}  // namespace
}  // namespace krv99
