#include <gtest/gtest.h>

#include "wordlist/wordlist.h"

namespace krv99 {
namespace {

TEST(FailedLoad, ErrorIsCachedAndNoListIsHandedOut) {
  setWordlistSourceForTesting("abandon\nability\nabandon\n");
  const Status first = loadWordlist();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), "wordlist has 3 words, expected 2048");
  setWordlistSourceForTesting(std::string(2048 * 3, 'x'));  // too late: the one load has run
  const auto list = getWordlist();
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message(), first.error().message());
  EXPECT_TRUE(loadedWordlist().words.empty());
}

}  // namespace
}  // namespace krv99
