/*
 * Checks the access token. Each generated token is 64 lowercase hex digits, and eight in a row are
 * all distinct. The candidate comes from the query value when it is non-empty and otherwise from
 * the header. A match needs identical bytes and length, and an empty expected token never matches.
 */
#include "web/token.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace krv99 {
namespace {

TEST(GenerateWebToken, SixtyFourLowercaseHexDigitsFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const auto token = generateWebToken();
    ASSERT_TRUE(token.has_value());
    ASSERT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  // Eight distinct results show that no value is handed out twice across calls.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(TokenCandidate, QueryFirstThenHeader) {
  EXPECT_EQ(tokenCandidate("/?token=q", "h"), "q");
  EXPECT_EQ(tokenCandidate("/?token=q", ""), "q");
  EXPECT_EQ(tokenCandidate("/", "h"), "h");
  EXPECT_EQ(tokenCandidate("/?token=", "h"), "h");   // an empty query value gives way
  EXPECT_EQ(tokenCandidate("/?other=1", ""), "");
}

TEST(TokenMatches, ExactBytesOnly) {
  const std::string token(64, 'a');
  EXPECT_TRUE(tokenMatches(token, token));
  EXPECT_FALSE(tokenMatches("", token));
  EXPECT_FALSE(tokenMatches("", ""));                 // no token yet: nothing passes
  // A length off by one in either direction must fail, and so must an all-uppercase copy and a
  // change to the first or last byte alone.
  EXPECT_FALSE(tokenMatches(std::string(63, 'a'), token));
  EXPECT_FALSE(tokenMatches(std::string(65, 'a'), token));
  EXPECT_FALSE(tokenMatches(std::string(64, 'A'), token));
  std::string last = token;
  last.back() = 'b';
  EXPECT_FALSE(tokenMatches(last, token));
  std::string first = token;
  first.front() = 'b';
  EXPECT_FALSE(tokenMatches(first, token));
}

}  // namespace
}  // namespace krv99
