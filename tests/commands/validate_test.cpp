// The self-test's statistics and report on made-up counters, and its run with
// a stand-in engine (progress lines, status line, failures, interrupts) and,
// briefly, with the real KRV-99 engine.
#include "commands/validate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "base/strprintf.h"
#include "derivation/krv99.h"
#include "terminal/terminal.h"
#include "tests/commands/collect.h"
#include "tests/util/text.h"

namespace krv99 {
namespace {

using checktest::Collected;
using test::repeat;

const std::string kGreen = "<38;5;46m>", kYellow = "<38;5;226m>", kCyan = "<38;5;51m>", kBlue = "<38;5;39m>",
                  kRed = "<38;5;196m>";

const Wordlist& list() {
  const auto loaded = getWordlist();
  EXPECT_TRUE(loaded.has_value());
  return **loaded;
}

std::string report(const std::vector<std::int32_t>& counts, std::int64_t total) {
  Collected out;
  writeDistributionReport(computeDistributionStats(counts, total), rankWordsByCount(counts, list().words),
                          out.sink());
  return out.text;
}

// The lines of `text` after the line `heading`, up to the next empty line.
std::vector<std::string> section(const std::string& text, const std::string& heading) {
  std::vector<std::string> lines;
  std::istringstream in(text.substr(text.find("\n" + heading + "\n") + heading.size() + 2));
  for (std::string line; std::getline(in, line) && !line.empty();) lines.push_back(line);
  return lines;
}

// Upper critical values of the chi-square distribution for n - 1 degrees of
// freedom, the points a uniform count exceeds with probability 5 % and 1 %:
// computed with python3-mpmath (the root of its regularized upper incomplete
// gamma function), and for 4 degrees of freedom as printed tables give them
// (9.488, 13.277).
struct CriticalValues {
  std::int64_t words;
  double fivePercent, onePercent;
};
constexpr CriticalValues k2048Words{2048, 2153.36963142, 2198.78449726};

// The full list's threshold is a fixed figure of the report: above the mean
// of the distribution (its degrees of freedom), below the 5 % point, so the
// verdict is never more lenient than a 5 % test.
TEST(ChiSquareThreshold, FullListFixedBelowTheFivePercentPoint) {
  const double threshold = getChiSquareThreshold(k2048Words.words);
  EXPECT_EQ(threshold, 2137.0);
  EXPECT_GT(threshold, static_cast<double>(k2048Words.words - 1));
  EXPECT_LT(threshold, k2048Words.fivePercent);
}

// Other list sizes: n + 2 sqrt(2n), the values written out (mpmath, 15
// digits), each between the distribution's 5 % and 1 % points.
TEST(ChiSquareThreshold, OtherSizesBetweenTheFiveAndOnePercentPoints) {
  struct Case {
    CriticalValues critical;
    double threshold;
  };
  const Case cases[] = {
      {{5, 9.48772903678, 13.2767041360}, 11.3245553203368},
      {{2047, 2152.34391813, 2197.74813307}, 2174.96874618437},
      {{4096, 4244.98530793, 4308.46786558}, 4277.01933598376},
  };
  for (const auto& c : cases) {
    const double threshold = getChiSquareThreshold(c.critical.words);
    EXPECT_NEAR(threshold, c.threshold, 1e-9) << c.critical.words;
    EXPECT_GT(threshold, c.critical.fivePercent) << c.critical.words;
    EXPECT_LT(threshold, c.critical.onePercent) << c.critical.words;
  }
}

TEST(ChiSquareThreshold, UniformOnlyStrictlyBelow) {
  EXPECT_TRUE(distributionAppearsUniform(2136.99, 2137.0));
  EXPECT_FALSE(distributionAppearsUniform(2137.0, 2137.0));
  EXPECT_FALSE(distributionAppearsUniform(2137.01, 2137.0));
}

TEST(DistributionStats, SmallTables) {
  struct Case {
    std::vector<std::int32_t> counts;
    std::int64_t total;
    double expected;
    std::int32_t minimum, maximum;
    double sigma, chi;
  };
  const std::vector<Case> cases = {
      // Deviations from E = 4 (not from the mean 2), divided by n - 1 = 4:
      // sigma 5 (the mean would give 4.47, dividing by n 4.47).
      {{0, 0, 0, 0, 10}, 20, 4.0, 0, 10, 5.0, 25.0},
      {{0, 0, 0, 0, 10}, 10, 2.0, 0, 10, std::sqrt(20.0), 40.0},
      {{5, 5, 5, 5}, 20, 5.0, 5, 5, 0.0, 0.0},
      {{7, 3}, 10, 5.0, 3, 7, std::sqrt(8.0), 1.6},
  };
  for (const auto& c : cases) {
    const DistributionStats s = computeDistributionStats(c.counts, c.total);
    EXPECT_EQ(s.totalWords, c.total);
    EXPECT_DOUBLE_EQ(s.expected, c.expected);
    EXPECT_EQ(s.minimum, c.minimum);
    EXPECT_EQ(s.maximum, c.maximum);
    EXPECT_DOUBLE_EQ(s.standardDeviation, c.sigma);
    EXPECT_DOUBLE_EQ(s.chiSquare, c.chi);
    EXPECT_DOUBLE_EQ(s.threshold, getChiSquareThreshold(static_cast<std::int64_t>(c.counts.size())));
  }
}

TEST(Ranking, LargestFirstTiesInListOrder) {
  const std::vector<std::string> words = {"a", "b", "c", "d", "e"};
  const std::vector<std::int32_t> counts = {1, 3, 3, 2, 3};
  std::vector<int> order;
  for (const pair& p : rankWordsByCount(counts, words)) order.push_back(p.idx);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3, 0}));
}

// With 204,800 words over 2048 the expected count is 100, so counts of
// 100 +- 10k give exact terms k*k and sigma and chi-square come out exact.
TEST(DistributionReport, ExactLayoutWithZeroCounts) {
  std::vector<std::int32_t> counts(2048, 100);
  for (int i = 2028; i < 2048; ++i) counts[i] = 0;  // 20 unused words
  counts[5] = 160;
  counts[6] = 130;
  counts[7] = 110;
  counts[8] = 90;
  // sum of squares 20*10000 + 3600 + 900 + 100 + 100 = 204700 = 2047 * 100.
  const std::string want =
      "\n" + kGreen + "📈 RESULTS:\n</>" + repeat("─", 40) + "\n" +
      "   Total words analyzed: 204800\n"
      "   Expected per word:     100.00\n"
      "   Actual range:          0 - 160\n"
      "   Standard deviation:    10.00\n"
      "   Chi-square:            2047.00\n"
      "   Threshold (p=0.05):    2137.00\n"
      "\n" + kGreen + "   ✅ Distribution appears uniform\n</>" +
      "\n" + kCyan + "📊 TOP & BOTTOM 10 WORDS:\n</>" + repeat("─", 60) + "\n" +
      "\nMost frequent:\n"
      "   absent            160  (+6.00σ)\n"
      "   absorb            130  (+3.00σ)\n"
      "   abstract          110  (+1.00σ)\n"
      "   abandon           100  (+0.00σ)\n"
      "   ability           100  (+0.00σ)\n"
      "   able              100  (+0.00σ)\n"
      "   about             100  (+0.00σ)\n"
      "   above             100  (+0.00σ)\n"
      "   abuse             100  (+0.00σ)\n"
      "   access            100  (+0.00σ)\n"
      "\nLeast frequent:\n"
      "   yard                0  (-10.00σ)\n"
      "   year                0  (-10.00σ)\n"
      "   yellow              0  (-10.00σ)\n"
      "   you                 0  (-10.00σ)\n"
      "   young               0  (-10.00σ)\n"
      "   youth               0  (-10.00σ)\n"
      "   zebra               0  (-10.00σ)\n"
      "   zero                0  (-10.00σ)\n"
      "   zone                0  (-10.00σ)\n"
      "   zoo                 0  (-10.00σ)\n"
      "\n" + kGreen + "✅ Validation complete\n</>";
  EXPECT_EQ(report(counts, 204800), want);
}

TEST(DistributionReport, VerdictAtAndAroundTheThreshold) {
  const std::string uniform = kGreen + "   ✅ Distribution appears uniform\n</>";
  const std::string warning = kYellow + "   ⚠️  Distribution may not be uniform\n</>" + kYellow +
                              "      This is normal for small samples\n</>";
  struct Case {
    std::vector<int> tens;  // deviations from 100, in tens; the chi-square is the sum of their squares
    double chi;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {{46, 4, 2}, 2136.0, uniform},
      {{46, 4, 2, 1}, 2137.0, warning},  // exactly the threshold
      {{46, 4, 2, -1, 1}, 2138.0, warning},
  };
  for (const auto& c : cases) {
    std::vector<std::int32_t> counts(2048, 100);
    for (std::size_t i = 0; i < c.tens.size(); ++i) counts[i * 7] = 100 + 10 * c.tens[i];
    EXPECT_EQ(computeDistributionStats(counts, 204800).chiSquare, c.chi);
    const std::string text = report(counts, 204800);
    EXPECT_NE(text.find(strprintf("   Chi-square:            %.2f\n", c.chi)), std::string::npos);
    EXPECT_NE(text.find("\n" + c.verdict + "\n"), std::string::npos) << text;
  }
}

TEST(DistributionReport, FixedLinesForTheCommandsTotal) {
  // 270,000 words spread as evenly as they go, then a dozen unused words.
  std::vector<std::int32_t> counts(2048, 131);
  for (int i = 0; i < 1712; ++i) counts[i] = 132;
  for (int i = 100; i < 112; ++i) counts[i] = 0;
  const std::string text = report(counts, kDistributionTotalWords);
  EXPECT_NE(text.find("   Total words analyzed: 270000\n"), std::string::npos);
  EXPECT_NE(text.find("   Expected per word:     131.84\n"), std::string::npos);
  EXPECT_NE(text.find("   Actual range:          0 - 132\n"), std::string::npos);
  EXPECT_NE(text.find("   Threshold (p=0.05):    2137.00\n"), std::string::npos);
  // The unused words fill the least-frequent list; the last ten of them in list order.
  const auto least = section(text, "Least frequent:");
  ASSERT_EQ(least.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(least[i], strprintf("   %-15s     0  (-%.2fσ)", list().words[102 + i].c_str(),
                                  computeDistributionStats(counts, kDistributionTotalWords).expected /
                                      computeDistributionStats(counts, kDistributionTotalWords).standardDeviation));
  }
}

TEST(DistributionReport, LeastFrequentEndsWithTheLeastFrequentWord) {
  std::vector<std::int32_t> counts(2048, 100);
  const std::vector<std::pair<int, std::int32_t>> low = {{10, 95}, {11, 60}, {12, 85}, {13, 70}, {14, 99},
                                                         {15, 50}, {16, 90}, {17, 80}, {18, 75}, {19, 65}};
  for (const auto& [idx, count] : low) counts[idx] = count;
  const std::vector<int> wantOrder = {14, 10, 16, 12, 17, 18, 13, 19, 11, 15};
  const auto least = section(report(counts, 204800), "Least frequent:");
  ASSERT_EQ(least.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(least[i].substr(3, list().words[wantOrder[i]].size()), list().words[wantOrder[i]]) << least[i];
  }
  EXPECT_NE(least.back().find("   50  (-"), std::string::npos);
}

// A stand-in engine: records its calls and answers with 27 list words chosen
// from the call number, plus one word outside the list that must be skipped.
struct FakeEngine {
  struct Call {
    std::string secret, passphrase;
    std::int32_t words, stretch;
  };
  std::vector<Call> calls;
  int failAt = -1;
  int interruptAt = -1;

  MnemonicEngine engine() {
    return [this](std::string_view secret, std::string_view passphrase, std::int32_t words,
                  std::int32_t stretch) -> Result<SecretBuffer> {
      const int i = static_cast<int>(calls.size());
      calls.push_back({std::string(secret), std::string(passphrase), words, stretch});
      if (i == interruptAt) {
        requestInterrupt();
        return interruptedError();
      }
      if (i == failAt) return fail("argon2 failed: memory allocation error");
      SecretBuffer out;
      for (int k = 0; k < words; ++k) {
        out.append(list().words[static_cast<std::size_t>(i * 27 + k) % 2048]);
        out.push_back(' ');
      }
      out.append("notaword");
      return out;
    };
  }
};

class RunTest : public ::testing::Test {
 protected:
  void TearDown() override { interruptFlag.store(false); }

  DistributionResult run(int iterations, FakeEngine& fake, Collected& out, LiveStatus* status = nullptr) {
    DistributionRun r;
    r.iterations = iterations;
    r.engine = fake.engine();
    r.out = out.sink();
    r.status = status;
    return runWordDistributionTest(r);
  }
};

std::string header(const std::string& iterations, const std::string& words) {
  return kCyan + "\n📊 WORD DISTRIBUTION VALIDATION\n</>" + repeat("═", 60) + "\n\n" + kYellow +
         "This test generates " + iterations + " mnemonics (" + words + " words)\n</>" + kYellow +
         "and analyzes the statistical distribution.\n</>" + kBlue + "Generating test data...\n</>";
}

TEST_F(RunTest, CommandSizedRunWithStandInEngine) {
  FakeEngine fake;
  Collected out;
  const DistributionResult result = run(kDistributionIterations, fake, out);
  ASSERT_EQ(result.end, DistributionEnd::kCompleted);

  // The engine sees only the synthetic secret, no passphrase, 27 words, no stretching.
  ASSERT_EQ(fake.calls.size(), 10000u);
  for (int i = 0; i < 10000; ++i) {
    const auto& c = fake.calls[static_cast<std::size_t>(i)];
    ASSERT_EQ(c.secret, "probe-words-" + std::to_string(i));
    ASSERT_EQ(c.passphrase, "");
    ASSERT_EQ(c.words, 27);
    ASSERT_EQ(c.stretch, 0);
  }

  std::string progress;
  for (int i = 1; i <= 9; ++i) progress += "   Progress: " + std::to_string(i * 1000) + "/10000\n";
  EXPECT_EQ(out.text.substr(0, out.text.find("\n" + kGreen + "📈")), header("10,000", "270,000") + progress);

  std::int64_t tallied = 0;
  for (const auto c : result.counts) tallied += c;
  EXPECT_EQ(tallied, 270000);  // the word outside the list was skipped
  EXPECT_NE(out.text.find("   Total words analyzed: 270000\n   Expected per word:     131.84\n"), std::string::npos);
  EXPECT_TRUE(out.text.ends_with(kGreen + "✅ Validation complete\n</>"));
}

TEST_F(RunTest, LiveStatusLineNeverChangesTheReport) {
  FakeEngine plainFake, liveFake;
  Collected plain, live;
  ASSERT_EQ(run(2500, plainFake, plain).end, DistributionEnd::kCompleted);

  double now = 100.0;
  LiveStatus status(live.statusWriter(), [&now] { return now += 0.25; });
  ASSERT_EQ(run(2500, liveFake, live, &status).end, DistributionEnd::kCompleted);

  // The report pieces alone are exactly the output without a status line.
  std::string reportOnly;
  for (const auto& p : live.pieces) {
    if (!p.status) reportOnly += p.text;
  }
  EXPECT_EQ(reportOnly, plain.text);
  EXPECT_NE(plain.text.find("   Progress: 2000/2500\n"), std::string::npos);

  // Status pieces rewrite one line in place and are erased before any other piece.
  const std::regex shown("\r🔐 \\d+/2500 · (starting\\.\\.\\.|\\d+\\.\\d\\d per second( · about \\S+( \\S+)? left)?)\x1b\\[K");
  bool lineShown = false;
  int updates = 0;
  for (const auto& p : live.pieces) {
    if (!p.status) {
      ASSERT_FALSE(lineShown) << "written over a status line: " << p.text;
      continue;
    }
    if (p.text == "\r\x1b[K") {
      EXPECT_TRUE(lineShown) << "cleared twice";
      lineShown = false;
    } else {
      ASSERT_TRUE(std::regex_match(p.text, shown)) << p.text;
      lineShown = true;
      ++updates;
    }
  }
  EXPECT_EQ(updates, 2501);  // 0/2500 and one per derivation
  EXPECT_FALSE(lineShown);
  // The clock moves 0.25 s per reading: 1000 done after 250.25 s.
  bool found = false;
  for (const auto& p : live.pieces) {
    found = found || p.text == "\r🔐 1000/2500 · 4.00 per second · about 6m 15s left\x1b[K";
  }
  EXPECT_TRUE(found);
}

TEST_F(RunTest, DerivationErrorStopsWithoutStatistics) {
  FakeEngine fake;
  fake.failAt = 3;
  Collected out;
  EXPECT_EQ(run(10, fake, out).end, DistributionEnd::kDerivationFailed);
  EXPECT_EQ(fake.calls.size(), 4u);
  EXPECT_EQ(out.text, header("10", "270") + kRed + "❌ Derivation failed: argon2 failed: memory allocation error\n</>");

  // The command reports the failure as one: status 1.
  FakeEngine atTerminal;
  atTerminal.failAt = 0;
  ASSERT_EQ(commandExitStatus(), 0);
  validateWordDistribution(atTerminal.engine());
  EXPECT_EQ(atTerminal.calls.size(), 1u);
  EXPECT_EQ(commandExitStatus(), 1);
}

TEST_F(RunTest, InterruptStopsSilently) {
  {
    FakeEngine fake;
    fake.interruptAt = 2;
    Collected out;
    double now = 0;
    LiveStatus status(out.statusWriter(), [&now] { return now += 1; });
    EXPECT_EQ(run(10, fake, out, &status).end, DistributionEnd::kInterrupted);
    EXPECT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(out.text, header("10", "270"));  // no "Derivation failed"
    // The status line is left for the interrupt handler, which erases it first.
    EXPECT_EQ(out.pieces.back().text, "\r🔐 2/10 · 0.67 per second · about 12s left\x1b[K");
  }
  {
    FakeEngine fake;  // an interrupt that arrives between derivations
    Collected out;
    requestInterrupt();
    EXPECT_EQ(run(10, fake, out).end, DistributionEnd::kInterrupted);
    EXPECT_TRUE(fake.calls.empty());
  }
}

TEST(ProgressStatus, Text) {
  struct Case {
    int done, total;
    double elapsed;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, 10000, 0, "🔐 0/10000 · starting..."},
      {5, 10000, 0, "🔐 5/10000 · starting..."},
      {100, 10000, 125, "🔐 100/10000 · 0.80 per second · about 3h 26m left"},
      {10, 100, 100, "🔐 10/100 · 0.10 per second · about 15m 00s left"},
      {50, 100, 25, "🔐 50/100 · 2.00 per second · about 25s left"},
      {100, 100, 50, "🔐 100/100 · 2.00 per second"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatProgressStatus(c.done, c.total, c.elapsed), c.want);
}

TEST(ProgressStatus, ClearOnlyWhatIsShown) {
  std::vector<std::string> writes;
  double now = 10;
  LiveStatus status([&writes](std::string_view raw) { writes.emplace_back(raw); }, [&now] { return now; });
  status.clear();
  EXPECT_TRUE(writes.empty());
  status.start(4);
  now = 12;
  status.update(1);
  status.clear();
  status.clear();
  EXPECT_EQ(writes, (std::vector<std::string>{"\r🔐 0/4 · starting...\x1b[K",
                                              "\r🔐 1/4 · 0.50 per second · about 6s left\x1b[K", "\r\x1b[K"}));
}

// The real engine through the same run (one derivation each: ~1 s of CPU, far
// more under the sanitizers), with and without a custom application salt.
TEST(RealEngineRun, CountsAndCustomSalt) {
  const auto runWith = [](const std::string& salt) {
    Collected out;
    DistributionRun r;
    r.iterations = 1;
    r.engine = [&salt](std::string_view secret, std::string_view passphrase, std::int32_t words,
                       std::int32_t stretch) { return deriveKRV99Mnemonic(secret, passphrase, words, stretch, salt); };
    r.out = out.sink();
    DistributionResult result = runWordDistributionTest(r);
    EXPECT_EQ(result.end, DistributionEnd::kCompleted);
    EXPECT_NE(out.text.find("This test generates 1 mnemonics (27 words)\n"), std::string::npos);
    EXPECT_NE(out.text.find("   Total words analyzed: 27\n"), std::string::npos);
    EXPECT_EQ(section(out.text, "Most frequent:").size(), 10u);
    EXPECT_EQ(section(out.text, "Least frequent:").size(), 10u);
    EXPECT_EQ(out.text.find("Progress"), std::string::npos);
    return result.counts;
  };
  const auto standard = runWith(std::string(kDefaultApplicationSalt));
  const auto custom = runWith("another-salt");
  std::int64_t tallied = 0;
  for (const auto c : standard) tallied += c;
  EXPECT_EQ(tallied, 27);
  EXPECT_NE(standard, custom);
}

}  // namespace
}  // namespace krv99
