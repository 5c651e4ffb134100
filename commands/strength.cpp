/*
 * Turns a zxcvbn bit estimate into a coloured strength line and search times, and obtains that
 * estimate from a forked child. describeStrength picks the guess rate from the mode, bands the
 * log10 of years, and builds its text through describeSearchTime, amount and twoDigits.
 * estimateGuessBits has the child write one double into a pipe and reads it back under a deadline,
 * killing and reaping the child when no value arrives.
 */
#include "commands/strength.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zxcvbn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "base/interrupt.h"
#include "base/modes.h"
#include "base/secret_buffer.h"
#include "base/strprintf.h"
#include "terminal/terminal.h"

namespace krv99 {
namespace {

constexpr double kSecondsPerYear = 365.25 * 24 * 3600;

// `value` to two significant digits, with thousands separated by commas.
std::string twoDigits(double value) {
  // scale keeps two leading digits: 1437 has floor(log10) 3, so scale 100, rounded 1400, shown as
  // 1,400; 3.27 gets scale 0.1 and becomes 3.3.
  const double scale = std::pow(10.0, std::floor(std::log10(value)) - 1);
  const double rounded = std::round(value / scale) * scale;
  if (rounded < 10) {
    std::string text = strprintf("%.1f", rounded);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
  }
  // Appended group by group: g++ 12 at -O3 under _FORTIFY_SOURCE misreads an
  // insert into the middle of a string as an overlapping copy (-Wrestrict).
  const std::string digits = strprintf("%.0f", rounded);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit whose count of digits from it to the end is a multiple of
    // three: 1400000 gives 1,400,000.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

// Whole numbers but for years, where 1.4 and 1 are far apart.
std::string amount(double value, std::string_view unit) {
  // 1.4 days shows as about 1 day while 1.4 years stays 1.4; the plural s is dropped only when the
  // number reads exactly 1.
  const std::string number = unit == "year" ? twoDigits(value) : twoDigits(std::round(value));
  return "about " + number + " " + std::string(unit) + (number == "1" ? "" : "s");
}

// log10 of the years 2^bits guesses take at `perSecond`; works far beyond
// the range of a double's seconds.
double log10Years(double bits, double perSecond) {
  // 40 bits at 800 per second gives 12.04 - 2.90 - 7.50, about 1.64, or some 44 years.
  return bits * std::log10(2.0) - std::log10(perSecond) - std::log10(kSecondsPerYear);
}

struct Scheme {
  double perSecond;
  const char* cost;  // what one guess costs, and the rate
};

constexpr Scheme kBip39{kBip39GuessesPerCoreSecond, "2048 PBKDF2 rounds per guess, about %s per second"};
constexpr Scheme kKrv99{kKrv99GuessesPerCoreSecond, "one Argon2id run over 256 MiB per guess, about %s per second"};

std::string rateText(const Scheme& scheme) { return strprintf(scheme.cost, twoDigits(scheme.perSecond).c_str()); }

bool readAll(int fd, void* out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Both checks run before every wait, so the deadline bounds the whole read.
    if (left.count() <= 0 || interruptRequested()) return false;
    pollfd watch{.fd = fd, .events = POLLIN, .revents = 0};
    // Short slices, so an interrupt never waits for the whole timeout.
    const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    // A signal or an empty slice loops back to recheck the deadline and interrupt; any other poll
    // error ends the read.
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // End of file before all bytes arrived, or a read error, means no value.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child's whole life: no locks, no output, no exit handlers.
[[noreturn]] void estimateInChild(std::string_view secret, int out, pid_t parent) {
  // A parent ended by an interrupt takes its estimate with it.
  (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that ended before the death signal was set no longer matches getppid, so the child
  // leaves at once.
  if (getppid() != parent) _exit(1);
  try {
    SecretBuffer text(secret);  // the library wants a terminating zero byte
    text.push_back('\0');
    const double bits = ZxcvbnMatch(reinterpret_cast<const char*>(text.data()), nullptr, nullptr);
    // Status 0 only when every byte of the double reached the pipe.
    _exit(::write(out, &bits, sizeof bits) == static_cast<ssize_t>(sizeof bits) ? 0 : 1);
  } catch (...) {
    _exit(1);
  }
}


}  // namespace

std::string describeSearchTime(double bits, double perSecond) {
  const double years = log10Years(bits, perSecond);
  // From four orders of magnitude up only the power of ten is shown: 4.6 becomes about 10^5 years.
  if (years >= 4) return strprintf("about 10^%.0f years", std::round(years));
  const double seconds = std::pow(10.0, years) * kSecondsPerYear;
  if (seconds < 1) return "less than a second";
  if (seconds < 60) return amount(seconds, "second");
  if (seconds < 3600) return amount(seconds / 60, "minute");
  if (seconds < 86400) return amount(seconds / 3600, "hour");
  if (seconds < kSecondsPerYear) return amount(seconds / 86400, "day");
  return amount(seconds / kSecondsPerYear, "year");
}

StrengthLine describeStrength(double bits, std::string_view mode) {
  if (!(bits >= 0)) bits = 0;
  const bool bip39 = mode == kModeBIP39;
  const Scheme& chosen = bip39 ? kBip39 : kKrv99;
  const double years = log10Years(bits, chosen.perSecond);
  // Below 0 means under a year, below 3 under a thousand years; 40 bits in bip39 mode, at 1.64, is
  // moderate.
  const StrengthBand band = years < 0 ? StrengthBand::kWeak : years < 3 ? StrengthBand::kModerate : StrengthBand::kStrong;

  std::string text = band == StrengthBand::kWeak       ? "⚠️  Weak Master Secret: "
                     : band == StrengthBand::kModerate ? "⚠️  Master Secret strength: "
                                                       : "✅ Master Secret strength: ";
  text += strprintf("about 2^%.0f guesses - an attacker with one processor core needs %s in %s mode (%s)",
                    std::round(bits), describeSearchTime(bits, chosen.perSecond).c_str(), bip39 ? "bip39" : "krv99",
                    rateText(chosen).c_str());
  if (bip39) {
    text += strprintf(", %s in krv99 mode. bip39 mode is fast to attack: a long passphrase-like secret or the "
                      "krv99 scheme is the stronger choice.",
                      describeSearchTime(bits, kKrv99.perSecond).c_str());
  } else {
    text += ".";
  }
  return {band, std::move(text)};
}

std::string_view strengthColor(StrengthBand band) {
  switch (band) {
    case StrengthBand::kWeak:
      return colorRed;
    case StrengthBand::kModerate:
      return colorYellow;
    case StrengthBand::kStrong:
      break;
  }
  return colorGreen;
}

std::optional<double> estimateGuessBits(std::string_view secret, std::chrono::milliseconds timeout) {
  clearVectorRegisters();  // the calls below may be their functions' first
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  // The child never returns, so everything below runs in the parent, which closes the write end so
  // the read sees end of file once the child exits.
  if (child == 0) estimateInChild(secret, fds[1], parent);
  ::close(fds[1]);
  if (child < 0) {
    ::close(fds[0]);
    return std::nullopt;
  }

  double bits = 0;
  const bool got = readAll(fds[0], &bits, sizeof bits, deadline);
  ::close(fds[0]);
  // Killed before the wait, so waitpid never blocks on a child still estimating.
  if (!got) (void)::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The value counts only when it arrived, the child exited with status 0, and it is finite and
  // non-negative.
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::isfinite(bits) || bits < 0) return std::nullopt;
  return bits;
}

}  // namespace krv99
