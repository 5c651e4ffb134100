// The batched display with colour off (the test's output is no terminal): the
// exact layout, the end of input passing every batch, and the idle time-out.
// Colour, the alternate screen and the real 18 seconds are covered end to end
// in a pseudo-terminal.
#include "terminal/display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "base/strprintf.h"
#include "tests/terminal/redirect.h"
#include "tests/util/text.h"

namespace krv99 {
namespace {

using test::captureStdout;
using test::StdinFrom;

const std::string kClear(50, '\n');
const std::string kRule = test::repeat("═", 60);
const std::string kErase = "\r" + std::string(70, ' ') + "\r\n";
const std::string kClosing = kClear + "✅ Screen cleared - memory zeroed\n";

// The expected colour-off screen of one batch, up to its prompt line.
std::string expectedBatch(const std::vector<std::string>& words, int batch, std::string_view mode) {
  const int total = static_cast<int>(words.size());
  const int batches = (total + 2) / 3;
  std::string out = kClear + "\n";
  out += strprintf("🔐 YOUR MNEMONIC (%d WORDS) [Mode: %s] - Batch %d/%d\n", total, std::string(mode).c_str(),
                   batch + 1, batches);
  out += kRule + "\n";
  for (int row = 0; row < batches; ++row) {
    for (int column = 0; column < 3; ++column) {
      const int i = row * 3 + column;
      if (i >= total) continue;
      std::string text;
      if (i < batch * 3) {
        text = test::repeat("█", 15);
      } else if (i < batch * 3 + 3) {
        text = words[static_cast<std::size_t>(i)];
        text.resize(std::max<std::size_t>(text.size(), 15), ' ');
      } else {
        text = test::repeat("░", 15);
      }
      out += strprintf("%3d. %s ", i + 1, text.c_str());
    }
    out += "\n";
  }
  out += "\n" + kRule + "\n\n";
  out += batch + 1 < batches ? "👉 Press ENTER for next 3 words\n" : "⚠️  Final batch - Press ENTER to clear and exit\n";
  return out;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : "  \t") + w;
  return out;
}

// The key reader's prompt and the countdown line are written beside the
// display by their own threads, in no fixed order; they are checked apart.
std::string withoutHelperLines(const std::string& out) {
  static const std::regex helper("> |\r   ⏱  Auto-exit in [0-9]+ seconds[^\r\n]*   ");
  return std::regex_replace(out, helper, "");
}

std::vector<std::string> sampleWords(int n) {
  static const char* const pool[] = {"abandon", "zoo", "ability", "wrist", "able", "yard", "about", "zero"};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(pool[i % 8] + std::string(i >= 8 ? "x" : ""));
  return out;
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (colorEnabled) GTEST_SKIP() << "standard output is a terminal";
  }
};

TEST_F(DisplayTest, EveryBatchPassesAtEndOfInput) {
  for (const int total : {12, 13, 3, 1}) {
    const auto words = sampleWords(total);
    StdinFrom in("");
    const std::string out = captureStdout([&] { displayMnemonicInteractive(join(words), Mode::bip39); });
    std::string want = kClear;  // the start clears once before the first batch
    for (int b = 0; b < (total + 2) / 3; ++b) want += expectedBatch(words, b, "BIP39") + kErase;
    want += kClosing;
    EXPECT_EQ(withoutHelperLines(out), want) << "total " << total;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_FALSE(displayActive);
  }
}

TEST_F(DisplayTest, EnterLinesConfirmBatchesInTurn) {
  // Two lines for four batches: the end of input confirms the rest. Bytes
  // after the last batch's line stay unread.
  const auto words = sampleWords(6);
  StdinFrom in("\n\nleft over\n");
  const std::string out = captureStdout([&] { displayMnemonicInteractive(join(words), Mode::krv99); });
  EXPECT_EQ(withoutHelperLines(out), kClear + expectedBatch(words, 0, "KRV99") + kErase +
                                         expectedBatch(words, 1, "KRV99") + kErase + kClosing);
  EXPECT_EQ(std::string(readLine().view()), "left over");
}

TEST_F(DisplayTest, EmptyMnemonicShowsNoBatch) {
  StdinFrom in("");
  EXPECT_EQ(captureStdout([] { displayMnemonicInteractive(" \n ", Mode::krv99); }), kClear + kClosing);
}

TEST_F(DisplayTest, IdleBatchEndsTheWholeDisplay) {
  // Standard input stays open and silent: the first batch times out.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int savedIn = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);

  const auto words = sampleWords(12);
  const std::string out =
      captureStdout([&] { detail::displayMnemonic(join(words), Mode::krv99, std::chrono::milliseconds(20)); });

  // Release the key reader still blocked on the pipe; skipLine waits for it.
  ASSERT_EQ(write(fds[1], "\n", 1), 1);
  close(fds[1]);
  skipLine();
  dup2(savedIn, STDIN_FILENO);
  close(savedIn);

  EXPECT_EQ(withoutHelperLines(out),
            kClear + expectedBatch(words, 0, "KRV99") + kErase + "\n⏱  Auto-exit for security\n" + kClosing +
                "❌ Words 4-12 were not shown (auto-exit) - run the command again to see them\n");
  EXPECT_NE(out.find("\r   ⏱  Auto-exit in 18 seconds if idle...   "), std::string::npos);
  EXPECT_EQ(out.find("Batch 2/4"), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  // The countdown never writes after the display erased its line.
  EXPECT_EQ(out.find("Auto-exit in", out.find(kErase)), std::string::npos);
}

}  // namespace
}  // namespace krv99
