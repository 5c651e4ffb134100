// The strength line: zxcvbn's estimate taken in a child process, the time it
// stands for at each scheme's measured rate, and the colour band.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zxcvbn.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <string>

#include "base/interrupt.h"
#include "commands/strength.h"
#include "terminal/terminal.h"

// Every call of the library goes through here (the test links with
// --wrap=ZxcvbnMatch), noting in memory shared with any child which process
// made it.
struct LibraryCalls {
  pid_t lastCaller;
  int count;
};

LibraryCalls* libraryCalls() {
  static auto* calls = static_cast<LibraryCalls*>(
      mmap(nullptr, sizeof(LibraryCalls), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  return calls;
}

extern "C" double __real_ZxcvbnMatch(const char* password, const char* userDict[], ZxcMatch_t** info);
extern "C" double __wrap_ZxcvbnMatch(const char* password, const char* userDict[], ZxcMatch_t** info) {
  libraryCalls()->lastCaller = getpid();
  ++libraryCalls()->count;
  return __real_ZxcvbnMatch(password, userDict, info);
}

namespace krv99 {
namespace {

constexpr double kYear = 365.25 * 24 * 3600;

// No child of ours is left, running or as a zombie.
bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(Strength, TableOfSecretsAndModes) {
  struct Case {
    const char* secret;
    StrengthBand bip39;
    StrengthBand krv99;
  };
  const Case cases[] = {
      {"password1", StrengthBand::kWeak, StrengthBand::kWeak},
      {"correct horse", StrengthBand::kWeak, StrengthBand::kModerate},
      {"purple monkey dishwasher", StrengthBand::kModerate, StrengthBand::kStrong},
      {"correct horse battery", StrengthBand::kStrong, StrengthBand::kStrong},
      {"q7#Vz!m2Lr@9xK$e", StrengthBand::kStrong, StrengthBand::kStrong},
  };
  ASSERT_NE(libraryCalls(), MAP_FAILED);
  for (const auto& c : cases) {
    *libraryCalls() = {};
    const std::optional<double> bits = estimateGuessBits(c.secret);
    ASSERT_TRUE(bits.has_value()) << c.secret;
    // One call, made by another process.
    EXPECT_EQ(libraryCalls()->count, 1);
    EXPECT_NE(libraryCalls()->lastCaller, 0);
    EXPECT_NE(libraryCalls()->lastCaller, getpid());
    EXPECT_EQ(*bits, ZxcvbnMatch(c.secret, nullptr, nullptr)) << c.secret;
    EXPECT_TRUE(noChildLeft());
    EXPECT_EQ(describeStrength(*bits, "bip39").band, c.bip39) << c.secret << " " << *bits;
    EXPECT_EQ(describeStrength(*bits, "krv99").band, c.krv99) << c.secret << " " << *bits;
  }
}

TEST(Strength, BandsChangeAtOneAndAThousandYearsOfTheChosenMode) {
  struct Case {
    const char* mode;
    double perSecond;
  };
  for (const Case c : {Case{"bip39", kBip39GuessesPerCoreSecond}, Case{"krv99", kKrv99GuessesPerCoreSecond}}) {
    const auto bitsFor = [&](double years) { return std::log2(years * kYear * c.perSecond); };
    EXPECT_EQ(describeStrength(bitsFor(0.99), c.mode).band, StrengthBand::kWeak) << c.mode;
    EXPECT_EQ(describeStrength(bitsFor(1.01), c.mode).band, StrengthBand::kModerate) << c.mode;
    EXPECT_EQ(describeStrength(bitsFor(990), c.mode).band, StrengthBand::kModerate) << c.mode;
    EXPECT_EQ(describeStrength(bitsFor(1010), c.mode).band, StrengthBand::kStrong) << c.mode;
  }
  EXPECT_EQ(strengthColor(StrengthBand::kWeak), colorRed);
  EXPECT_EQ(strengthColor(StrengthBand::kModerate), colorYellow);
  EXPECT_EQ(strengthColor(StrengthBand::kStrong), colorGreen);
}

TEST(Strength, SearchTimeInWords) {
  struct Case {
    double seconds;  // at one guess per second
    const char* want;
  };
  const Case cases[] = {
      {0.5, "less than a second"},        {1.2, "about 1 second"},
      {6.7, "about 7 seconds"},           {150, "about 3 minutes"},
      {5 * 3600.0, "about 5 hours"},      {3 * 86400.0, "about 3 days"},
      {364 * 86400.0, "about 360 days"},  {kYear, "about 1 year"},
      {1.44 * kYear, "about 1.4 years"},  {1234 * kYear, "about 1,200 years"},
      {9876 * kYear, "about 9,900 years"}, {2e7 * kYear, "about 10^7 years"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeSearchTime(std::log2(c.seconds), 1), c.want) << c.seconds;
  // Far beyond what a double holds in seconds.
  EXPECT_EQ(describeSearchTime(2000, 1), "about 10^595 years");
}

TEST(Strength, TheLineStatesRateAndAdvice) {
  EXPECT_EQ(describeStrength(48.271, "bip39").text,
            "✅ Master Secret strength: about 2^48 guesses - an attacker with one processor core needs about 10^4 "
            "years in bip39 mode (2048 PBKDF2 rounds per guess, about 800 per second), about 10^7 years in krv99 "
            "mode. bip39 mode is fast to attack: a long passphrase-like secret or the krv99 scheme is the stronger "
            "choice.");
  EXPECT_EQ(describeStrength(27.795, "krv99").text,
            "⚠️  Master Secret strength: about 2^28 guesses - an attacker with one processor core needs about 6.1 "
            "years in krv99 mode (one Argon2id run over 256 MiB per guess, about 1.2 per second).");
  EXPECT_TRUE(describeStrength(3, "krv99").text.starts_with("⚠️  Weak Master Secret: about 2^3 guesses - an "));
}

TEST(Strength, EstimateGivesUpWithoutLeavingAChild) {
  // No time at all: the child is killed and reaped, no value.
  EXPECT_FALSE(estimateGuessBits("correct horse battery", std::chrono::milliseconds(0)).has_value());
  EXPECT_TRUE(noChildLeft());
  // An interrupt request ends the wait at once.
  requestInterrupt();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(estimateGuessBits("correct horse battery", std::chrono::seconds(30)).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  interruptFlag.store(false);
  EXPECT_TRUE(noChildLeft());
  // The estimate of bytes after a zero byte is skipped, not misread.
  EXPECT_TRUE(estimateGuessBits(std::string("abc\0defghij", 11)).has_value());
}

}  // namespace
}  // namespace krv99
