// Times the self-test's loop with the real KRV-99 engine, one derivation at
// a time (each with the threads of one hash) against two in flight (the
// command's way on two or more cores), round by round so that load from
// elsewhere on the machine hits both alike, and projects each to the
// command's 10,000 derivations. Not part of the program:
//   krv99_validate_bench [iterations per round] [rounds]      (default 20, 3)
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "checks/live_status.h"
#include "checks/validate.h"
#include "derivation/krv99.h"

namespace {

// CPU seconds of the whole process, every thread included.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Mode {
  int inFlight;
  std::vector<double> wallPerDerivation;
  std::vector<double> cpuPerDerivation;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace krv99;
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (iterations < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: %s [iterations >= 1] [rounds >= 1]\n", argv[0]);
    return 2;
  }

  Mode modes[] = {{1, {}, {}}, {2, {}, {}}};
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      Mode& m = modes[(r + k) % 2];
      DistributionRun run;
      run.iterations = iterations;
      run.engine = deriveKRV99Mnemonic;
      run.out = [](std::string_view, std::string_view) {};
      run.inFlight = m.inFlight;
      const double start = steadySeconds();
      const double cpuStart = cpuSeconds();
      if (runWordDistributionTest(run).end != DistributionEnd::kCompleted) {
        std::fprintf(stderr, "run did not complete\n");
        return 1;
      }
      m.wallPerDerivation.push_back((steadySeconds() - start) / iterations);
      m.cpuPerDerivation.push_back((cpuSeconds() - cpuStart) / iterations);
      std::fprintf(stderr, "  round %d, %d in flight: %.3f s per derivation\n", r + 1, m.inFlight,
                   m.wallPerDerivation.back());
    }
  }

  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) ratios.push_back(modes[1].wallPerDerivation[r] / modes[0].wallPerDerivation[r]);
  std::printf("%d rounds of %d derivations per mode; medians\n", rounds, iterations);
  for (const Mode& m : modes) {
    const double wall = median(m.wallPerDerivation);
    std::printf("  %d in flight: %.3f s per derivation (processor %.3f s); 10,000 projected: %.0f s (%.2f h)\n",
                m.inFlight, wall, median(m.cpuPerDerivation), wall * kDistributionIterations,
                wall * kDistributionIterations / 3600.0);
  }
  std::printf("  2 in flight / 1 at a time, median of the rounds' ratios: %.3f\n", median(ratios));
  return 0;
}
