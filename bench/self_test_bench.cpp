// Cost of the known-answer check that every deriving process runs once before
// its first derivation (kept well under 10 ms).
#include <benchmark/benchmark.h>

#include "derivation/self_test.h"
#include "wordlist/wordlist.h"

namespace {

void BM_KnownAnswerCheck(benchmark::State& state) {
  krv99::ensureWordlistLoaded();
  for (auto _ : state) {
    benchmark::DoNotOptimize(krv99::knownAnswerCheck(krv99::kBuiltInKnownAnswers));
  }
}
BENCHMARK(BM_KnownAnswerCheck)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
