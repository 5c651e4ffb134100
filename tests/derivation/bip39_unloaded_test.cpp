// The BIP-39 engine before the word list has been loaded (a process of its
// own: the list loads once per process and is never unloaded).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "derivation/bip39.h"
#include "wordlist/wordlist.h"

namespace krv99 {
namespace {

TEST(Bip39WithoutWordlist, ChecksumIsFalseAndDerivationFails) {
  ASSERT_TRUE(loadedWordlist().words.empty());
  std::vector<std::string_view> words(11, "abandon");
  words.push_back("about");
  EXPECT_FALSE(verifyBIP39Checksum(words));

  // The first 11 bits of the entropy (Python: seed[0] << 3 | seed[1] >> 5).
  auto m = deriveBIP39Mnemonic("correct horse battery staple", "", 12);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "word index out of range: 1209");
  EXPECT_TRUE(loadedWordlist().words.empty()) << "the engine must not load the list itself";
}

}  // namespace
}  // namespace krv99
