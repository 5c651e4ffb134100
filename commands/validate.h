// The "validate" command: a chi-square self-test of the KRV-99 word
// distribution. It derives 10,000 27-word mnemonics from the synthetic
// secrets "probe-words-0" .. "probe-words-9999" (empty passphrase, no
// stretching, the run's application salt), counts every word and prints
// summary statistics, a verdict and the ten most and least frequent words.
// The verdict never changes the exit status; a run that cannot finish (the
// word list or a derivation fails) ends the command with status 1.
//
// The pieces are separate so they can be checked on their own: the statistics
// and the report work on any counters, and the run takes its engine, word
// list, output and status line from the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret_buffer.h"
#include "commands/live_status.h"
#include "commands/sink.h"
#include "derivation/engine.h"
#include "wordlist/wordlist.h"

namespace krv99 {

inline constexpr int kDistributionIterations = 10000;
inline constexpr int kDistributionWordsPerMnemonic = 27;
inline constexpr int kDistributionProgressEvery = 1000;
inline constexpr int kDistributionRankedWords = 10;
// 10,000 x 27, the total the command's report states.
inline constexpr std::int64_t kDistributionTotalWords =
    std::int64_t{kDistributionIterations} * kDistributionWordsPerMnemonic;

// The critical value for a list of n words: 2137.0 for 2048 words (a fixed
// figure), n + 2 * sqrt(2n) otherwise.
double getChiSquareThreshold(std::int64_t n);

// "Uniform" needs the sum strictly below the threshold; equal is a warning.
inline bool distributionAppearsUniform(double chiSquare, double threshold) { return threshold > chiSquare; }

struct DistributionStats {
  std::int64_t totalWords = 0;    // as stated, not a tally of the counters
  double expected = 0;            // totalWords / n
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  double standardDeviation = 0;   // deviations from `expected`, divided by n - 1
  double chiSquare = 0;
  double threshold = 0;
};

// Statistics over one counter per word (n = counts.size(), at least 2).
DistributionStats computeDistributionStats(std::span<const std::int32_t> counts, std::int64_t totalWords);

// One ranking entry.
struct pair {
  int idx;                // position in the word list
  std::string_view word;  // points into the word list
  std::int32_t count;
};

// The words sorted by count, largest first. Equal counts keep list order, so
// the rankings are the same on every run.
std::vector<pair> rankWordsByCount(std::span<const std::int32_t> counts, std::span<const std::string> words);

// Writes the results section, from the empty line before "📈 RESULTS:" to
// "✅ Validation complete".
void writeDistributionReport(const DistributionStats& stats, std::span<const pair> ranking, const TextSink& out);

// The engine that turns a synthetic secret into a mnemonic; it is given an
// empty passphrase, 27 words and stretch factor 0.
using MnemonicEngine = std::function<Result<SecretBuffer>(std::string_view secret, std::string_view passphrase,
                                                          std::int32_t wordCount, std::int32_t stretchFactor)>;

struct DistributionRun {
  int iterations = kDistributionIterations;
  MnemonicEngine engine;
  Result<const Wordlist*> (*wordlist)() = getWordlist;
  TextSink out;
  // The live status line, cleared before every piece written to `out`; none
  // when null.
  LiveStatus* status = nullptr;
  // True once nobody can read `out` any more; the run then stops before its
  // next derivation. Never asked when null.
  bool (*outputGone)() = nullptr;
};

enum class DistributionEnd { kCompleted, kWordlistFailed, kDerivationFailed, kInterrupted, kOutputGone };

struct DistributionResult {
  DistributionEnd end = DistributionEnd::kCompleted;
  std::vector<std::int32_t> counts;  // one per word, as far as the run got
};

// Runs the whole self-test with the KRV-99 engine and the run's settings
// (its application salt), or with `engine` (tests), at the terminal. On
// Ctrl+C it stops and leaves the ending of the process to the interrupt
// handler; a failed word list or derivation marks the run
// incomplete (markRunIncomplete: status 1).
void validateWordDistribution(const EngineSettings& settings);
void validateWordDistribution(MnemonicEngine engine);

// The self-test over `run.iterations` derivations, written to `run.out`.
// Stops without a word when an interrupt is requested or the engine reports
// an interruption (ErrorKind::interrupted).
DistributionResult runWordDistributionTest(const DistributionRun& run);

}  // namespace krv99
