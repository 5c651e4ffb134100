// Times the self-test's loop with the real KRV-99 engine and extrapolates to
// the command's 10,000 derivations. Derivations alternate between one
// Argon2id working memory kept across them (as validate runs) and a fresh
// mapping each time, so that both are measured under the same load. Not part
// of the program:
//   krv99_validate_bench [iterations]      (default 200)
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "argon2/argon2id.h"
#include "commands/live_status.h"
#include "commands/validate.h"
#include "derivation/krv99.h"

namespace {

// CPU seconds of the whole process, every thread included.
double cpuSeconds() {
  // RUSAGE_SELF sums user and system time over every thread of the process, so work done by any
  // thread that a derivation starts is counted here too.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace krv99;
  // atoi gives 0 for text that is not a number, so such an argument fails the check below and
  // prints the usage line.
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
  if (iterations < 1) {
    std::fprintf(stderr, "usage: %s [iterations >= 1]\n", argv[0]);
    return 2;
  }

  std::vector<double> perDerivation, kept, fresh, keptCpu, freshCpu;
  perDerivation.reserve(static_cast<std::size_t>(iterations));
  Argon2idMemory memory;
  DistributionRun run;
  run.iterations = iterations;
  run.engine = [&](std::string_view secret, std::string_view passphrase, std::int32_t words, std::int32_t stretch) {
    // Decided by how many derivations came before: calls 0, 2, 4 and so on reuse `memory`, and the
    // others pass nullptr. With 200 iterations each way gets 100 samples.
    const bool keep = perDerivation.size() % 2 == 0;
    const double start = steadySeconds();
    const double cpuStart = cpuSeconds();
    auto mnemonic =
        deriveKRV99Mnemonic(secret, passphrase, words, stretch, kDefaultApplicationSalt, keep ? &memory : nullptr);
    const double seconds = steadySeconds() - start;
    perDerivation.push_back(seconds);
    (keep ? kept : fresh).push_back(seconds);
    (keep ? keptCpu : freshCpu).push_back(cpuSeconds() - cpuStart);
    return mnemonic;
  };
  // The self-test's progress lines and report are thrown away; only the timings below are printed.
  run.out = [](std::string_view, std::string_view) {};

  const double start = steadySeconds();
  const double cpuStart = cpuSeconds();
  const DistributionResult result = runWordDistributionTest(run);
  // This spans the whole test, so it also covers the counting and the statistics done between and
  // after the derivations.
  const double total = steadySeconds() - start;
  const double cpu = cpuSeconds() - cpuStart;
  if (result.end != DistributionEnd::kCompleted) {
    std::fprintf(stderr, "run did not complete\n");
    return 1;
  }

  std::vector<double> sorted = perDerivation;
  std::sort(sorted.begin(), sorted.end());
  // The upper median: with 200 samples, index 100 takes the higher of the two middle values.
  const double median = sorted[sorted.size() / 2];
  std::printf("iterations:            %d\n", iterations);
  std::printf("loop total:            %.1f s\n", total);
  std::printf("per derivation:        median %.3f s, min %.3f s, max %.3f s, mean %.3f s\n", median,
              sorted.front(), sorted.back(), total / iterations);
  std::printf("CPU per derivation:    %.3f s (all threads)\n", cpu / iterations);
  // Linear: a mean of 2.5 s over 10,000 derivations prints 25000 s (6.94 h).
  std::printf("10,000 extrapolated:   %.0f s (%.2f h) from the mean\n", total / iterations * kDistributionIterations,
              total / iterations * kDistributionIterations / 3600.0);
  struct Way {
    const char* name;
    std::vector<double>* wall;
    std::vector<double>* cpu;
  };
  for (const Way& w : {Way{"kept memory", &kept, &keptCpu}, Way{"fresh memory", &fresh, &freshCpu}}) {
    if (w.wall->empty()) continue;
    std::sort(w.wall->begin(), w.wall->end());
    std::sort(w.cpu->begin(), w.cpu->end());
    // The wall and CPU medians come from separately sorted lists, so they need not belong to the
    // same derivation.
    const double median = (*w.wall)[w.wall->size() / 2];
    std::printf("%-13s          median %.3f s per derivation (CPU %.3f s): 10,000 in %.2f h\n", w.name, median,
                (*w.cpu)[w.cpu->size() / 2], median * kDistributionIterations / 3600.0);
  }
  return 0;
}
