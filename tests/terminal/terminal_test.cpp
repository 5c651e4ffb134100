#include "terminal/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "terminal/testing.h"
#include "tests/terminal/redirect.h"

namespace krv99 {
namespace {

using test::captureStdout;
using test::StdinFrom;

std::string text(const SecretBuffer& b) { return std::string(b.view()); }

TEST(StripANSI, RemovesEverySequenceUpToItsLetter) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {std::string(colorRed) + "error" + std::string(colorReset), "error"},
      {"a\x1b[2J\x1b[Hb", "ab"},
      {"a\x1b[12;3[0", "a"},             // no letter follows: the rest is dropped
      {"\x1b\x1bZq", "q"},               // a second ESC inside changes nothing
      {"\x1b\u00e9mx", "x"},             // accented letter is no ASCII letter: dropped, m ends
      {"\x1b[?25h\x1b[?1049lword", "word"},
      {"plain \u2588\u2591 text\n", "plain \u2588\u2591 text\n"},
      {"", ""},
      {"tail\x1b", "tail"},
      {"\xff\x1b[m\xfe", "\xff\xfe"},    // invalid bytes outside are copied
  };
  for (const auto& c : cases) EXPECT_EQ(stripANSI(c.in), c.want) << c.in;
}

TEST(StripColor, DropsColourAndKeepsScreenControl) {
  // NO_COLOR at a real terminal: the screen is still cleared and switched.
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {std::string(colorRed) + "error" + std::string(colorReset), "error"},
      {"\x1b[?1049h\x1b[2J\x1b[Hword\x1b[?25l", "\x1b[?1049h\x1b[2J\x1b[Hword\x1b[?25l"},
      {"\r   \x1b[38;5;226m⏱  Auto-exit in 5 seconds\x1b[0m   ", "\r   ⏱  Auto-exit in 5 seconds   "},
      {"\r\x1b[K", "\r\x1b[K"},
      {"tail\x1b[12", "tail\x1b[12"},  // unfinished: kept as it came
  };
  for (const auto& c : cases) EXPECT_EQ(stripColor(c.in), c.want) << c.in;
}

TEST(WrapWords, BreaksBetweenWordsNeverInside) {
  struct Case {
    std::string in;
    int columns, column;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"about 800 per second", 0, 0, "about 800 per second"},  // width unknown: unchanged
      {"about 800 per second", 8, 0, "about\n800 per\nsecond"},
      {"about 800 per second", 9, 0, "about 800\nper\nsecond"},
      {" (default 27, valid: 9, 18, 27): ", 20, 19, "\n(default 27, valid:\n9, 18, 27): "},
      {"a verylongwordindeed b", 6, 0, "a\nverylongwordindeed\nb"},  // too long alone: its own line
      {"⚠️  Weak: about 2^20", 12, 0, "⚠️  Weak:\nabout 2^20"},     // the sign counts two columns
      {"one\ntwo three", 7, 0, "one\ntwo\nthree"},
      {"日本語 ab", 7, 0, "日本語\nab"},  // wide letters count two
  };
  for (const auto& c : cases) EXPECT_EQ(wrapWords(c.in, c.columns, c.column), c.want) << c.in << " @" << c.columns;
}

TEST(TerminalOutput, ColourOffWritesNoEscapeByte) {
  if (colorEnabled) GTEST_SKIP() << "standard output is a terminal";
  EXPECT_EQ(captureStdout([] { writeString("\x1b[?25la\x1b[38;5;15mb\x1b[0m\n"); }), "ab\n");
  // printColored passes its text on unchanged; it adds no colour and no line end.
  EXPECT_EQ(captureStdout([] { printColored("\x1b[1mx", colorRed); }), "\x1b[1mx");
  EXPECT_EQ(captureStdout([] { printColored("✅ ok", colorGreen); }), "✅ ok");
  EXPECT_EQ(captureStdout([] { clearScreen(); }), std::string(50, '\n'));
  EXPECT_EQ(captureStdout([] { resetTerminal(); }), "");
  EXPECT_EQ(captureStdout([] { cleanupScreen(); }),
            std::string(50, '\n') + "✅ Screen cleared - memory zeroed\n");
}

TEST(TerminalOutput, DumbTerminalNames) {
  const char* old = std::getenv("TERM");
  const std::string saved = old ? old : "";
  struct Case {
    const char* term;  // nullptr: unset
    bool dumb;
  };
  for (const Case c : {Case{nullptr, true}, Case{"", true}, Case{"dumb", true}, Case{"Dumb", false},
                       Case{"xterm-256color", false}, Case{"dumb ", false}}) {
    if (c.term) {
      setenv("TERM", c.term, 1);
    } else {
      unsetenv("TERM");
    }
    EXPECT_EQ(isDumbTerminal(), c.dumb) << (c.term ? c.term : "(unset)");
  }
  if (old) {
    setenv("TERM", saved.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
}

TEST(LineInput, ReadLineTrimsAndNormalises) {
  StdinFrom in("  caf\u00e9 \t\r\n\ufb01\n\n last line");
  EXPECT_EQ(text(readLine()), "cafe\u0301");
  EXPECT_EQ(text(readLine()), "fi");
  EXPECT_EQ(text(readLine()), "");
  EXPECT_EQ(text(readLine()), "last line");  // no line feed at the end
  EXPECT_EQ(text(readLine()), "");           // end of input
  EXPECT_EQ(text(readLine()), "");
}

TEST(LineInput, PipedAnswersFeedEachPromptInTurn) {
  // One read takes in all of these bytes; every later reader must still see
  // its own line.
  std::string input = "  my secret \ufb01  \n" + std::string(5000, 'p') + "\nskipped line\nlast\n";
  StdinFrom in(input);
  std::string out = captureStdout([] {
    // No terminal: a visible read, trimmed and not normalised (the rules
    // for a secret are judged on the text as read).
    EXPECT_EQ(text(readPassword()), "my secret \ufb01");
    EXPECT_EQ(text(readLine()), std::string(5000, 'p'));
    skipLine();
    EXPECT_EQ(text(readLine()), "last");
    EXPECT_EQ(text(readPassword()), "");  // end of input
  });
  EXPECT_EQ(out, "\n\n");  // one line feed per hidden prompt
}

TEST(LineInput, SaveWithoutTerminalKeepsNothing) {
  StdinFrom in("x\n");
  saveTerminalState();
  EXPECT_EQ(captureStdout([] { restoreTerminalState(); }), "");
  EXPECT_EQ(text(readLine()), "x");
}

}  // namespace
}  // namespace krv99
