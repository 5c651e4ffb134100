// One status line at the bottom of a terminal, rewritten in place while a
// long run works ("\r", the text, then erase to the end of the line). Before
// any other output the owner calls clear(), so the status never mixes into the
// lines it precedes and, once cleared, leaves nothing behind.
//
// Only for a terminal that understands "\x1b[K": the owner decides whether to
// use one at all (the self-test uses it exactly when colour output is on).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace krv99 {

// "🔐 <done>/<total> · <rate> per second · about <eta> left"; before the first
// item is done, or with no time elapsed, the rate is not known yet.
std::string formatProgressStatus(int done, int total, double elapsedSeconds);

class LiveStatus {
 public:
  using Writer = std::function<void(std::string_view raw)>;
  using Clock = std::function<double()>;  // monotonic seconds

  LiveStatus(Writer write, Clock clock);

  // Starts timing a run of `total` items and shows 0/total.
  void start(int total);
  // Shows that `done` items are finished.
  void update(int done);
  // Erases the status line if one is shown; nothing otherwise.
  void clear();

 private:
  Writer write_;
  Clock clock_;
  double startedAt_ = 0;
  int total_ = 0;
  bool shown_ = false;
};

// Seconds from a steady clock, for LiveStatus.
double steadySeconds();

}  // namespace krv99
