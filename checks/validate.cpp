#include "checks/validate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "base/interrupt.h"
#include "base/strprintf.h"
#include "base/unicode.h"
#include "derivation/krv99.h"
#include "terminal/terminal.h"

namespace krv99 {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// 10000 -> "10,000".
std::string withThousands(std::int64_t value) {
  std::string digits = std::to_string(value);
  const std::size_t first = digits.front() == '-' ? 1 : 0;
  for (std::size_t pos = digits.size(); pos > first + 3; pos -= 3) digits.insert(pos - 3, ",");
  return digits;
}

void writeRanked(const TextSink& out, const pair& p, const char* sign, double sigmas) {
  const std::string word(p.word);
  out(strprintf("   %-15s %5d  (%s%.2fσ)\n", word.c_str(), p.count, sign, sigmas), "");
}

// The interrupt handler owns the rest of the process: it restores the
// terminal and exits. Returning instead would let main exit with status 0.
[[noreturn]] void waitForInterruptHandler() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The derivations of one run, taken in order by one or more threads. Each
// index is derived once; its progress line is written before its derivation
// starts, and the counters are sums, so the report does not depend on which
// thread derived what or in which order they finished.
struct Derivations {
  Derivations(const DistributionRun& r, const Wordlist& w, std::vector<std::int32_t>& c)
      : run(r), words(w), counts(c) {}

  const DistributionRun& run;
  const Wordlist& words;
  std::vector<std::int32_t>& counts;

  std::mutex lock;  // guards all below, the counters and the output
  int next = 0;
  int done = 0;
  bool interrupted = false;
  int failedAt = -1;  // the first failed index, if any
  std::string failure;

  void deriveUntilDone() {
    for (;;) {
      int i;
      {
        std::lock_guard hold(lock);
        if (next >= run.iterations || interrupted || failedAt >= 0) return;
        if (interruptRequested()) {
          interrupted = true;
          return;
        }
        i = next++;
        if (i > 0 && i % kDistributionProgressEvery == 0) {
          if (run.status != nullptr) run.status->clear();
          run.out(strprintf("   Progress: %d/%d\n", i, run.iterations), "");
        }
      }
      const std::string secret = strprintf("probe-words-%d", i);
      const auto mnemonic = run.engine(secret, "", kDistributionWordsPerMnemonic, 0);
      std::lock_guard hold(lock);
      if (!mnemonic) {
        if (interruptRequested()) {
          interrupted = true;
        } else if (failedAt < 0 || i < failedAt) {
          failedAt = i;
          failure = mnemonic.error().message();
        }
        return;
      }
      for (const std::string_view word : splitFields(mnemonic->view())) {
        const int idx = words.find(word);
        if (idx >= 0) ++counts[static_cast<std::size_t>(idx)];
      }
      ++done;
      if (run.status != nullptr && !interruptRequested()) run.status->update(done);
    }
  }
};

}  // namespace

double getChiSquareThreshold(std::int64_t n) {
  if (n == static_cast<std::int64_t>(kWordlistSize)) return 2137.0;
  return static_cast<double>(n) + 2.0 * std::sqrt(2.0 * static_cast<double>(n));
}

DistributionStats computeDistributionStats(std::span<const std::int32_t> counts, std::int64_t totalWords) {
  DistributionStats stats;
  const auto n = static_cast<std::int64_t>(counts.size());
  stats.totalWords = totalWords;
  stats.threshold = getChiSquareThreshold(n);
  if (n < 2) return stats;  // no spread to speak of

  stats.expected = static_cast<double>(totalWords) / static_cast<double>(n);
  stats.minimum = std::numeric_limits<std::int32_t>::max();
  stats.maximum = 0;
  double sumSquares = 0;
  for (const std::int32_t c : counts) {
    stats.minimum = std::min(stats.minimum, c);
    stats.maximum = std::max(stats.maximum, c);
    const double diff = static_cast<double>(c) - stats.expected;
    const double d = diff * diff;
    stats.chiSquare += d / stats.expected;
    sumSquares += d;
  }
  stats.standardDeviation = std::sqrt(sumSquares / static_cast<double>(n - 1));
  return stats;
}

std::vector<pair> rankWordsByCount(std::span<const std::int32_t> counts, std::span<const std::string> words) {
  std::vector<pair> ranking;
  const std::size_t n = std::min(counts.size(), words.size());
  ranking.reserve(n);
  for (std::size_t i = 0; i < n; ++i) ranking.push_back({static_cast<int>(i), words[i], counts[i]});
  std::stable_sort(ranking.begin(), ranking.end(), [](const pair& a, const pair& b) { return a.count > b.count; });
  return ranking;
}

void writeDistributionReport(const DistributionStats& stats, std::span<const pair> ranking, const TextSink& out) {
  out("\n", "");
  out("📈 RESULTS:\n", colorGreen);
  out(repeat("─", 40) + "\n", "");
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
  out(repeat("─", 60) + "\n", "");

  const std::size_t ranked = std::min<std::size_t>(kDistributionRankedWords, ranking.size());
  out("\nMost frequent:\n", "");
  for (std::size_t i = 0; i < ranked; ++i) {
    const pair& p = ranking[i];
    writeRanked(out, p, "+", (p.count - stats.expected) / stats.standardDeviation);
  }
  out("\nLeast frequent:\n", "");
  for (std::size_t i = ranking.size() - ranked; i < ranking.size(); ++i) {
    const pair& p = ranking[i];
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
  const std::int64_t totalWords = std::int64_t{run.iterations} * kDistributionWordsPerMnemonic;

  emit("\n📊 WORD DISTRIBUTION VALIDATION\n", colorCyan);
  emit(repeat("═", 60) + "\n", "");
  emit("\n", "");
  emit("This test generates " + withThousands(run.iterations) + " mnemonics (" + withThousands(totalWords) +
           " words)\n",
       colorYellow);
  emit("and analyzes the statistical distribution.\n", colorYellow);
  result.counts.assign(words.words.size(), 0);
  emit("Generating test data...\n", colorBlue);

  if (run.status != nullptr) run.status->start(run.iterations);
  Derivations work(run, words, result.counts);
  std::vector<std::thread> helpers;
  for (int k = 1; k < run.inFlight; ++k) {
    try {
      helpers.emplace_back([&work] { work.deriveUntilDone(); });
    } catch (const std::exception&) {  // no thread to be had: fewer in flight
      break;
    }
  }
  work.deriveUntilDone();
  for (auto& h : helpers) h.join();
  if (work.interrupted || (work.failedAt >= 0 && interruptRequested())) {
    result.end = DistributionEnd::kInterrupted;
    return result;
  }
  if (work.failedAt >= 0) {
    emit("❌ Derivation failed: " + work.failure + "\n", colorRed);
    result.end = DistributionEnd::kDerivationFailed;
    return result;
  }

  const DistributionStats stats = computeDistributionStats(result.counts, totalWords);
  const std::vector<pair> ranking = rankWordsByCount(result.counts, words.words);
  if (run.status != nullptr) run.status->clear();
  writeDistributionReport(stats, ranking, run.out);
  result.end = DistributionEnd::kCompleted;
  return result;
}

void validateWordDistribution() {
  LiveStatus status([](std::string_view raw) { writeString(raw); }, steadySeconds);
  DistributionRun run;
  run.engine = deriveKRV99Mnemonic;
  run.out = terminalSink();
  // The status line needs a terminal that understands "\x1b[K"; colour output
  // is on exactly for such a terminal.
  if (colorEnabled) run.status = &status;
  // One derivation at a time, its lanes filled by one thread per core: two at
  // once (one thread each) measured 1.7 to 2 times the processor time per
  // derivation on a 2-core machine with 480 MiB of cache, as two 256 MiB
  // working sets no longer fit in it (bench/validate_bench.cpp compares them).
  run.inFlight = 1;
  if (runWordDistributionTest(run).end == DistributionEnd::kInterrupted) waitForInterruptHandler();
}

}  // namespace krv99
