// How long a Master Secret would hold out against someone who tries
// candidates: zxcvbn's estimate of the guesses needed, turned into the time
// one processor core needs at each scheme's cost per guess.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace krv99 {

// Guesses one core tries per second at each scheme's cost. Each is the
// faster of our engine and a plain library call, as an attacker would pick,
// and rounded up in the attacker's favour, so the times shown are a floor.
// The optional SHA-256 stretching is left out for the same reason.
// bench/guess_rate_bench.cpp measures them; the README gives the figures
// and the machine.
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
