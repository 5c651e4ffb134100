// What one guess at a Master Secret costs an attacker on one processor core:
// derivations per core-second for each scheme. The figures printed as
// "items_per_second" are the rates built into commands/strength.cpp.
//
// Each scheme is measured through our engine and through a plain library
// call; an attacker uses the faster one, so the strength line takes the
// higher rate. Everything runs on the calling thread alone (Argon2id with
// threads = 1, all four lanes filled one after another), so CPU time is
// core time; it is the figure to read on a shared machine, where wall time
// also counts the waits for a core.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "argon2/argon2id.h"
#include "base/bytes.h"
#include "commands/strength.h"
#include "derivation/bip39.h"
#include "derivation/krv99.h"
#include "wordlist/wordlist.h"

namespace {

constexpr std::array<std::uint8_t, 32> kSalt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// The KRV-99 key step, as the derivation runs it.
constexpr krv99::Argon2idParams kParams = krv99::kKRV99KeyParams;

// A different candidate each round, as in a real search.
std::string candidate(std::uint64_t n) { return "guess number " + std::to_string(n); }

void BM_Bip39GuessEngine(benchmark::State& state) {
  if (!krv99::loadWordlist()) state.SkipWithError("word list failed to load");
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto m = krv99::deriveBIP39Mnemonic(candidate(n++), "", 12);
    if (!m) state.SkipWithError(m.error().message().c_str());
    benchmark::DoNotOptimize(m->data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Bip39GuessEngine)->Unit(benchmark::kMillisecond);

// PBKDF2-HMAC-SHA512, 2048 rounds, the first 64-byte block: the whole cost
// of a BIP-39 guess.
void BM_Bip39GuessOpenSSL(benchmark::State& state) {
  std::array<unsigned char, 64> out{};
  static constexpr std::string_view kSaltText = "mnemonic";
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string password = candidate(n++);
    const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                     reinterpret_cast<const unsigned char*>(kSaltText.data()),
                                     static_cast<int>(kSaltText.size()), 2048, EVP_sha512(), out.size(), out.data());
    if (ok != 1) state.SkipWithError("PKCS5_PBKDF2_HMAC failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Bip39GuessOpenSSL)->Unit(benchmark::kMillisecond);

// One Argon2id run over 256 MiB: the cost of a KRV-99 guess (the HKDF steps
// around it take microseconds).
void BM_Krv99GuessEngine(benchmark::State& state) {
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string password = candidate(n++);
    auto tag = krv99::argon2idHash(krv99::asBytes(password), kSalt, {}, {}, kParams, {.threads = 1});
    if (!tag) state.SkipWithError(tag.error().message().c_str());
    benchmark::DoNotOptimize(tag->data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Krv99GuessEngine)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

void BM_Krv99GuessLibargon2(benchmark::State& state) {
  std::array<std::uint8_t, 64> tag{};
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::string password = candidate(n++);
    argon2_context ctx{};
    ctx.out = tag.data();
    ctx.outlen = tag.size();
    ctx.pwd = reinterpret_cast<std::uint8_t*>(password.data());
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(kSalt.data());
    ctx.saltlen = kSalt.size();
    ctx.t_cost = kParams.passes;
    ctx.m_cost = kParams.memoryKiB;
    ctx.lanes = kParams.lanes;
    ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) state.SkipWithError(argon2_error_message(rc));
    benchmark::DoNotOptimize(tag.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Krv99GuessLibargon2)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// What the strength line costs the user: fork, zxcvbn in the child, wait.
void BM_StrengthEstimateInChild(benchmark::State& state) {
  for (auto _ : state) {
    const auto bits = krv99::estimateGuessBits("correct horse battery");
    if (!bits) state.SkipWithError("no estimate");
    benchmark::DoNotOptimize(bits);
  }
}
BENCHMARK(BM_StrengthEstimateInChild)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
