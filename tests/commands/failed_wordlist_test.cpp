// Both commands when the one load of the word list has failed. The load runs
// once per process, so these cases need a binary of their own.
#include <gtest/gtest.h>

#include <cstddef>

#include "commands/validate.h"
#include "commands/verify.h"
#include "tests/commands/collect.h"

// The list this binary loads, linked in place of the embedded file (whose
// object in the library is then never pulled in): two words.
extern const unsigned char krv99_wordlist_txt[];
extern const std::size_t krv99_wordlist_txt_size;
const unsigned char krv99_wordlist_txt[] = "abandon\nability\n";
const std::size_t krv99_wordlist_txt_size = sizeof krv99_wordlist_txt - 1;

namespace krv99 {
namespace {

using checktest::Collected;

class FailedWordlist : public ::testing::Test {};

TEST_F(FailedWordlist, VerifyReportsItAfterTheCountBeforeTheWords) {
  const std::string twelve = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  const VerifyOutcome outcome = checkMnemonicLine(twelve);
  EXPECT_EQ(outcome.status, VerifyStatus::kWordlistFailed);
  Collected out;
  EXPECT_EQ(writeVerifyOutcome(outcome, out.sink()), 1);
  EXPECT_EQ(out.text,
            "\n<38;5;141m>📋 Detected mode: BIP39</>\n"
            "<38;5;196m>❌ Failed to load wordlist: wordlist has 2 words, expected 2048</>\n");

  // A bad count is still reported first.
  EXPECT_EQ(checkMnemonicLine("abandon about").status, VerifyStatus::kInvalidWordCount);
}

TEST_F(FailedWordlist, ValidatePrintsOnlyTheFailure) {
  int calls = 0;
  Collected out;
  DistributionRun run;
  run.engine = [&calls](std::string_view, std::string_view, std::int32_t, std::int32_t) -> Result<SecretBuffer> {
    ++calls;
    return SecretBuffer();
  };
  run.out = out.sink();
  EXPECT_EQ(runWordDistributionTest(run).end, DistributionEnd::kWordlistFailed);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(out.text, "<38;5;196m>❌ Failed to load wordlist: wordlist has 2 words, expected 2048\n</>");
}

}  // namespace
}  // namespace krv99
