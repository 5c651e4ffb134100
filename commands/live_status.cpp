/*
 * Builds the progress text and draws it on one terminal line. start records the total and the
 * clock reading and shows 0/total. Each update rewrites the line from its start with the count,
 * rate and time left. clear erases it only when something was drawn. The writer and clock are
 * passed in, so output and timing can be checked without a terminal.
 */
#include "commands/live_status.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/strprintf.h"

namespace krv99 {
namespace {

constexpr std::string_view kEraseToEnd = "\x1b[K";

std::string formatDuration(double seconds) {
  // Negative times clamp to zero before rounding to whole seconds: 3725.4 gives 1h 02m, 125 gives
  // 2m 05s.
  const long long s = std::llround(std::max(seconds, 0.0));
  if (s >= 3600) return strprintf("%lldh %02lldm", s / 3600, (s % 3600) / 60);
  if (s >= 60) return strprintf("%lldm %02llds", s / 60, s % 60);
  return strprintf("%llds", s);
}

}  // namespace

std::string formatProgressStatus(int done, int total, double elapsedSeconds) {
  std::string text = strprintf("🔐 %d/%d", done, total);
  if (done <= 0 || elapsedSeconds <= 0) return text + " · starting...";
  // The rate is taken over the whole run: 10 done in 4 s is 2.50 per second, so with 30 in total
  // the remaining 20 take about 8s.
  const double rate = done / elapsedSeconds;
  text += strprintf(" · %.2f per second", rate);
  if (done < total) text += " · about " + formatDuration((total - done) / rate) + " left";
  return text;
}

LiveStatus::LiveStatus(Writer write, Clock clock) : write_(std::move(write)), clock_(std::move(clock)) {}

void LiveStatus::start(int total) {
  total_ = total;
  startedAt_ = clock_();
  update(0);
}

void LiveStatus::update(int done) {
  // Appended, not prefixed: g++ 12 at -O3 takes "literal" + std::string&&
  // for an overlapping copy (-Wrestrict).
  std::string line = "\r";
  line += formatProgressStatus(done, total_, clock_() - startedAt_);
  line += kEraseToEnd;
  write_(line);
  shown_ = true;
}

void LiveStatus::clear() {
  if (!shown_) return;
  write_(std::string("\r").append(kEraseToEnd));
  shown_ = false;
}

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace krv99
