// Cost of one derivation with each engine, and of the Argon2id step alone
// through our wrapper and through a plain libargon2 call (malloc'd memory,
// one thread per lane), so a faster Argon2id kernel can be measured against
// both. Wall-clock time: Argon2id fills its lanes on several threads.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "argon2/argon2id.h"
#include "base/bytes.h"
#include "derivation/bip39.h"
#include "derivation/krv99.h"
#include "wordlist/wordlist.h"

namespace {

constexpr std::string_view kSecret = "correct horse battery staple";
constexpr std::string_view kPassphrase = "bench passphrase";
constexpr std::array<std::uint8_t, 32> kSalt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Both the wrapper and the plain libargon2 runs read their parameters from here, so they do the
// same work.
constexpr krv99::Argon2idParams kParams = krv99::kKRV99KeyParams;

void loadList(benchmark::State& state) {
  // A failed load marks the benchmark as skipped with an error, and its loop then runs no
  // iterations.
  if (!krv99::loadWordlist()) state.SkipWithError("word list failed to load");
}

void BM_Krv99Derive27Words(benchmark::State& state) {
  loadList(state);
  for (auto _ : state) {
    auto m = krv99::deriveKRV99Mnemonic(kSecret, kPassphrase, 27, 0);
    if (!m) state.SkipWithError(m.error().message().c_str());
    // DoNotOptimize keeps the result observable, so the derivation cannot be dropped as unused.
    benchmark::DoNotOptimize(m->data());
  }
}
// Two fixed iterations, since each derivation takes a long time. Real time, not CPU time, because
// the hash runs on several threads.
BENCHMARK(BM_Krv99Derive27Words)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Argon2idWrapper(benchmark::State& state) {
  for (auto _ : state) {
    auto tag = krv99::argon2idHash(krv99::asBytes(kSecret), kSalt, {}, {}, kParams);
    if (!tag) state.SkipWithError(tag.error().message().c_str());
    benchmark::DoNotOptimize(tag->data());
  }
}
BENCHMARK(BM_Argon2idWrapper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Argon2idPlainLibargon2(benchmark::State& state) {
  std::array<std::uint8_t, 64> tag{};
  for (auto _ : state) {
    // argon2id_hash_raw allocates its own memory and runs one thread per lane.
    const int rc = argon2id_hash_raw(kParams.passes, kParams.memoryKiB, kParams.lanes, kSecret.data(), kSecret.size(),
                                     kSalt.data(), kSalt.size(), tag.data(), tag.size());
    if (rc != ARGON2_OK) state.SkipWithError(argon2_error_message(rc));
    benchmark::DoNotOptimize(tag.data());
  }
}
BENCHMARK(BM_Argon2idPlainLibargon2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Bip39Derive24Words(benchmark::State& state) {
  loadList(state);
  for (auto _ : state) {
    auto m = krv99::deriveBIP39Mnemonic(kSecret, kPassphrase, 24);
    if (!m) state.SkipWithError(m.error().message().c_str());
    benchmark::DoNotOptimize(m->data());
  }
}
// No fixed iteration count, so the library picks how many runs to make.
BENCHMARK(BM_Bip39Derive24Words)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
