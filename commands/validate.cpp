/*
 * Runs a self-test of how evenly the engine spreads words over the list. runWordDistributionTest
 * derives one mnemonic per synthetic secret through the caller's engine and adds each word to its
 * list index's counter. It then passes those counters to computeDistributionStats and
 * rankWordsByCount, and writeDistributionReport prints what they return. Every message goes
 * through emit, which clears the live status line before writing. validateWordDistribution turns
 * how the run ended into the process's outcome.
 */
#include "commands/validate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "argon2/argon2id.h"
#include "base/interrupt.h"
#include "base/strprintf.h"
#include "base/text.h"
#include "base/unicode.h"
#include "derivation/engine.h"
#include "terminal/interrupt.h"
#include "terminal/terminal.h"

namespace krv99 {
namespace {

// 10000 -> "10,000". Built front to back: g++ 12 at -O3 takes a
// std::string::insert for an overlapping copy (-Wrestrict).
std::string withThousands(std::int64_t value) {
  // Example: -1234 gives digits "-1234" (size 5) and first 1, so out starts as "-"; at i 2, (5 -
  // 2) % 3 is 0, so a comma goes before the "1", giving "-1,234".
  const std::string digits = std::to_string(value);
  const std::size_t first = digits.front() == '-' ? 1 : 0;
  std::string out(digits, 0, first);
  for (std::size_t i = first; i < digits.size(); ++i) {
    if (i > first && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The word is left-justified in 15 columns and the count right-justified in 5; the sign is written
// as given, before the absolute sigma figure.
void writeRanked(const TextSink& out, const pair& p, const char* sign, double sigmas) {
  const std::string word(p.word);
  out(strprintf("   %-15s %5d  (%s%.2fσ)\n", word.c_str(), p.count, sign, sigmas), "");
}

}  // namespace

double getChiSquareThreshold(std::int64_t n) {
  // For any other size the figure grows with n: n = 100 gives 100 + 2 * sqrt(200) = 128.28.
  if (n == static_cast<std::int64_t>(kWordlistSize)) return 2137.0;
  return static_cast<double>(n) + 2.0 * std::sqrt(2.0 * static_cast<double>(n));
}

DistributionStats computeDistributionStats(std::span<const std::int32_t> counts, std::int64_t totalWords) {
  DistributionStats stats;
  const auto n = static_cast<std::int64_t>(counts.size());
  stats.totalWords = totalWords;
  stats.threshold = getChiSquareThreshold(n);
  // With 0 or 1 counters only totalWords and threshold are set; expected, the range, the deviation
  // and chiSquare stay 0.
  if (n < 2) return stats;  // no spread to speak of

  // Example: 270,000 words over 2048 counters expect 131.84 each.
  stats.expected = static_cast<double>(totalWords) / static_cast<double>(n);
  // The minimum starts at the largest int32 so the first counter replaces it; the maximum starts
  // at 0.
  stats.minimum = std::numeric_limits<std::int32_t>::max();
  stats.maximum = 0;
  double sumSquares = 0;
  for (const std::int32_t c : counts) {
    stats.minimum = std::min(stats.minimum, c);
    stats.maximum = std::max(stats.maximum, c);
    const double diff = static_cast<double>(c) - stats.expected;
    const double d = diff * diff;
    // Each counter adds (c - expected)^2 / expected; sumSquares keeps the same squared deviations,
    // unscaled, for the standard deviation.
    stats.chiSquare += d / stats.expected;
    sumSquares += d;
  }
  // The n - 1 divisor treats the counters as a sample.
  stats.standardDeviation = std::sqrt(sumSquares / static_cast<double>(n - 1));
  return stats;
}

std::vector<pair> rankWordsByCount(std::span<const std::int32_t> counts, std::span<const std::string> words) {
  std::vector<pair> ranking;
  // Only as many entries as the shorter span holds are ranked; extra counters or words are left
  // out.
  const std::size_t n = std::min(counts.size(), words.size());
  ranking.reserve(n);
  for (std::size_t i = 0; i < n; ++i) ranking.push_back({static_cast<int>(i), words[i], counts[i]});
  // Equal counts in list order, by the index rather than std::stable_sort,
  // whose libstdc++ 12 body calls a function clang 19 reports as deprecated.
  std::sort(ranking.begin(), ranking.end(), [](const pair& a, const pair& b) {
    // Ties fall back to the list index, so equal counts stay in list order without a stable sort.
    return a.count != b.count ? a.count > b.count : a.idx < b.idx;
  });
  return ranking;
}

void writeDistributionReport(const DistributionStats& stats, std::span<const pair> ranking, const TextSink& out) {
  out("\n", "");
  out("📈 RESULTS:\n", colorGreen);
  out(repeated("─", 40) + "\n", "");
  out(strprintf("   Total words analyzed: %lld\n", static_cast<long long>(stats.totalWords)), "");
  out(strprintf("   Expected per word:     %.2f\n", stats.expected), "");
  out(strprintf("   Actual range:          %d - %d\n", stats.minimum, stats.maximum), "");
  out(strprintf("   Standard deviation:    %.2f\n", stats.standardDeviation), "");
  out(strprintf("   Chi-square:            %.2f\n", stats.chiSquare), "");
  out(strprintf("   Threshold (p=0.05):    %.2f\n", stats.threshold), "");

  out("\n", "");
  if (distributionAppearsUniform(stats.chiSquare, stats.threshold)) {
    out("   ✅ Distribution appears uniform\n", colorGreen);
  } else {
    out("   ⚠️  Distribution may not be uniform\n", colorYellow);
    out("      This is normal for small samples\n", colorYellow);
  }

  out("\n", "");
  out("📊 TOP & BOTTOM 10 WORDS:\n", colorCyan);
  out(rule("─") + "\n", "");

  // With fewer than 20 entries the top and bottom lists share words; with none, both loops run
  // zero times.
  const std::size_t ranked = std::min<std::size_t>(kDistributionRankedWords, ranking.size());
  out("\nMost frequent:\n", "");
  for (std::size_t i = 0; i < ranked; ++i) {
    const pair& p = ranking[i];
    // Example: count 150, expected 131.84, deviation 11.5 prints "+1.58σ".
    writeRanked(out, p, "+", (p.count - stats.expected) / stats.standardDeviation);
  }
  out("\nLeast frequent:\n", "");
  for (std::size_t i = ranking.size() - ranked; i < ranking.size(); ++i) {
    const pair& p = ranking[i];
    // The difference is reversed so a count below expected prints as a positive figure after the
    // fixed "-".
    writeRanked(out, p, "-", (stats.expected - p.count) / stats.standardDeviation);
  }

  out("\n", "");
  out("✅ Validation complete\n", colorGreen);
}

DistributionResult runWordDistributionTest(const DistributionRun& run) {
  DistributionResult result;
  const auto emit = [&run](std::string_view text, std::string_view color) {
    if (run.status != nullptr) run.status->clear();
    run.out(text, color);
  };

  const auto list = run.wordlist();
  if (!list) {
    emit("❌ Failed to load wordlist: " + list.error().message() + "\n", colorRed);
    result.end = DistributionEnd::kWordlistFailed;
    return result;
  }
  const Wordlist& words = **list;
  // Worked in 64 bits: 10,000 iterations give 270,000 words.
  const std::int64_t totalWords = std::int64_t{run.iterations} * kDistributionWordsPerMnemonic;

  emit("\n📊 WORD DISTRIBUTION VALIDATION\n", colorCyan);
  emit(rule("═") + "\n", "");
  emit("\n", "");
  emit("This test generates " + withThousands(run.iterations) + " mnemonics (" + withThousands(totalWords) +
           " words)\n",
       colorYellow);
  emit("and analyzes the statistical distribution.\n", colorYellow);
  // One zeroed counter per list word; an early return still hands back the counts gathered so far.
  result.counts.assign(words.words.size(), 0);
  emit("Generating test data...\n", colorBlue);

  // The status line is told the total first, then given i + 1 after each derivation.
  if (run.status != nullptr) run.status->start(run.iterations);
  for (int i = 0; i < run.iterations; ++i) {
    // Nobody reads the report any more (`validate | head`): an hour of
    // derivations would be for nothing.
    if (run.outputGone && run.outputGone()) {
      result.end = DistributionEnd::kOutputGone;
      return result;
    }
    if (interruptRequested()) {
      result.end = DistributionEnd::kInterrupted;
      return result;
    }
    // No line at i 0; with the default settings the first reads "Progress: 1000/10000".
    if (i > 0 && i % kDistributionProgressEvery == 0) {
      emit(strprintf("   Progress: %d/%d\n", i, run.iterations), "");
    }
    // The secrets depend only on i, so the same engine and settings give the same counts on every
    // run.
    const std::string secret = strprintf("probe-words-%d", i);
    const auto mnemonic = run.engine(secret, "", kDistributionWordsPerMnemonic, 0);
    if (!mnemonic) {
      // An interruption seen by the engine ends the run like interruptRequested, with no message.
      if (mnemonic.error().kind() == ErrorKind::interrupted) {
        result.end = DistributionEnd::kInterrupted;
        return result;
      }
      emit("❌ Derivation failed: " + mnemonic.error().message() + "\n", colorRed);
      result.end = DistributionEnd::kDerivationFailed;
      return result;
    }
    for (const std::string_view word : splitFields(mnemonic->view())) {
      const int idx = words.find(word);
      // A word not found in the list is counted nowhere.
      if (idx >= 0) ++result.counts[static_cast<std::size_t>(idx)];
    }
    // Once an interrupt is pending the status line is no longer redrawn.
    if (run.status != nullptr && !interruptRequested()) run.status->update(i + 1);
  }

  const DistributionStats stats = computeDistributionStats(result.counts, totalWords);
  const std::vector<pair> ranking = rankWordsByCount(result.counts, words.words);
  // The status line is cleared so the report starts on a clean row.
  if (run.status != nullptr) run.status->clear();
  writeDistributionReport(stats, ranking, run.out);
  result.end = DistributionEnd::kCompleted;
  return result;
}

void validateWordDistribution(const EngineSettings& settings) {
  // One working memory for all the derivations, wiped after each: mapping
  // and faulting in fresh pages every time would cost about a tenth of each.
  Argon2idMemory memory;
  validateWordDistribution([&settings, &memory](std::string_view secret, std::string_view passphrase,
                                                std::int32_t words, std::int32_t stretch) {
    // Each call derives in KRV-99 mode, reusing `memory` between derivations.
    return deriveMnemonic(Mode::krv99, secret, passphrase, words, stretch, settings, &memory);
  });
}

void validateWordDistribution(MnemonicEngine engine) {
  // The status line writes its raw text straight to the terminal, timed by steadySeconds.
  LiveStatus status([](std::string_view raw) { writeString(raw); }, steadySeconds);
  DistributionRun run;
  run.engine = std::move(engine);
  run.out = terminalSink();
  run.outputGone = outputGone;
  // The status line needs a terminal that understands "\x1b[K".
  if (controlEnabled) run.status = &status;
  switch (runWordDistributionTest(run).end) {
    case DistributionEnd::kInterrupted:
      // The interrupt handler owns the rest of the process: it restores the
      // terminal and exits. Returning instead would let main exit with status 0.
      awaitInterruptExit();
    // Each failed or abandoned run is marked incomplete; the statistical verdict never is.
    case DistributionEnd::kWordlistFailed:
    case DistributionEnd::kDerivationFailed:
    case DistributionEnd::kOutputGone:
      markRunIncomplete();
      return;
    case DistributionEnd::kCompleted:
      return;
  }
}

}  // namespace krv99
