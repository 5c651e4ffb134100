// How long a Master Secret would hold out against someone who tries
// candidates: zxcvbn's estimate of the guesses needed, turned into the time
// one processor core needs at each scheme's cost per guess.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace krv99 {

// Guesses one core tries per second, from bench/guess_rate_bench.cpp
// (items_per_second: CPU time, the guess computed on one thread), taking for
// each scheme the faster of our engine and a plain library call, since an
// attacker uses the faster. Measured on one core of an Intel Xeon server at
// 2.6 GHz (2 vCPUs, AVX-512), RelWithDebInfo build, two runs of 3
// repetitions each, medians:
// - bip39: PBKDF2-HMAC-SHA512, 2048 rounds: OpenSSL's PKCS5_PBKDF2_HMAC 764
//   and 798/s (our engine 245 and 256/s);
// - krv99: Argon2id, 8 passes over 256 MiB, 4 lanes on one thread: our
//   AVX-512 kernel 0.91 and 1.16/s (libargon2 0.37 and 0.44/s). The machine
//   was shared (load average about 22), which slows memory-bound work, so
//   the rate is rounded up in the attacker's favour. The optional SHA-256
//   stretching is left out: the time shown is a lower bound.
inline constexpr double kBip39GuessesPerCoreSecond = 800;
inline constexpr double kKrv99GuessesPerCoreSecond = 1.2;

// Red: found within a year by one core in the chosen mode; yellow: within a
// thousand years; green: later.
enum class StrengthBand { kWeak, kModerate, kStrong };

struct StrengthLine {
  StrengthBand band;
  std::string text;  // one line, no line end, no colour
};

// The line for a secret whose estimate is `bits` (log2 of the guesses), in
// `mode` ("krv99" or "bip39"). In bip39 mode it also gives the krv99 time and
// says that bip39 is the fast one to attack.
StrengthLine describeStrength(double bits, std::string_view mode);

std::string_view strengthColor(StrengthBand band);

// "less than a second", "about 3 days", "about 1,400 years", "about 10^7
// years": the time taken by 2^bits guesses at `perSecond`.
std::string describeSearchTime(double bits, double perSecond);

// zxcvbn's estimate for `secret`, in bits. The library copies the secret into
// memory we cannot wipe, so it runs in a child process that writes back the
// number alone and exits: its copies die with it. No value when the estimate
// failed, took longer than `timeout`, or an interrupt was requested while
// waiting (the child is then killed); the caller shows nothing.
std::optional<double> estimateGuessBits(std::string_view secret,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace krv99
