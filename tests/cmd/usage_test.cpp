// The usage text and the banner, captured from standard output and compared
// with the texts kept beside this file (the version under test filled in in
// place of "@KRV99_VERSION@"). The test binary's standard output is
// normally no terminal (colour off); run at a terminal, the coloured form is
// checked instead.
#include "terminal/usage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "terminal/terminal.h"
#include "tests/util/capture.h"
#include "tests/util/version.h"

namespace krv99 {
namespace {

std::string readFile(const std::string& name) {
  std::ifstream in(std::string(KRV99_CMD_TEST_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return test::withVersion(text.str());
}

using test::captureStdout;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

TEST(Usage, TextMatches) {
  std::string expected = readFile("usage.txt");
  ASSERT_FALSE(expected.empty());
  if (colorEnabled) {
    for (const char* heading : {"Usage:", "Commands:", "Options:", "Word Counts per Mode:"}) {
      const std::string h = std::string(heading) + "\n";
      expected = replaceAll(expected, "\n" + h, "\n" + std::string(colorCyan) + h + std::string(colorReset));
    }
    expected = replaceAll(expected, "\nExamples:\n",
                          "\n" + std::string(colorGreen) + "Examples:\n" + std::string(colorReset));
  }
  EXPECT_EQ(captureStdout(printUsage), expected);
}

TEST(Banner, TextMatches) {
  const std::string plain = readFile("banner.txt");
  ASSERT_FALSE(plain.empty());
  std::string expected = plain;
  if (colorEnabled) {
    // Frame, title and frame in purple; the notices in red; the last frame purple.
    const std::size_t notices = plain.find('\n', plain.find('\n', plain.find('\n') + 1) + 1) + 1;
    const std::size_t lastFrame = plain.rfind('\n', plain.size() - 2) + 1;
    expected = std::string(colorPurple) + plain.substr(0, notices) + std::string(colorRed) +
               plain.substr(notices, lastFrame - notices) + std::string(colorPurple) + plain.substr(lastFrame) +
               std::string(colorReset);
  }
  EXPECT_EQ(captureStdout(printBanner), expected);
}

}  // namespace
}  // namespace krv99
