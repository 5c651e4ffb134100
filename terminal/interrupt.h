// Signals on the command path. Ctrl+C, Ctrl+\, SIGTERM and a hang-up: wipe
// the active secret, leave the alternate screen, restore the terminal, say
// so, exit 1 - once. Ctrl+Z: give the terminal back, stop; on continue take
// it again. A window resize redraws the display.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace krv99 {

// Blocks the signals above in the calling thread (so in every thread started
// afterwards) and starts the one thread that takes them with sigwait. Call it
// before any other thread exists: a thread started earlier would still take
// the signals the default way.
void setupSignalHandler();

// What the screen's owner (the display) does, on the signal thread: before
// the process stops, after it continues, after the window changed size, and
// in the ending, where `leaveOnInterrupt` runs after the active secret is
// wiped and before the terminal is restored (it leaves whatever screen the
// program drew on and makes sure nothing is drawn afterwards). A step may be
// null. The steps object must outlive its registration; setScreenSteps
// returns only once no step is running. Once the handler has started, a call
// parks until the process ends, so nothing that registers steps can draw
// after the handler ran.
struct ScreenSteps {
  void (*suspend)() = nullptr;
  void (*resume)() = nullptr;
  void (*resize)() = nullptr;
  void (*leaveOnInterrupt)() = nullptr;
};
void setScreenSteps(const ScreenSteps* steps);

// Runs at most once (a second caller parks); ends the process with status 1
// without running exit handlers, so no static object is torn down under a
// thread that is still using it.
[[noreturn]] void handleInterrupt();

// The ending of a run that failed inside (an exception nobody caught, a
// thread that could not start): like the interrupt's - the active secret
// wiped, the alternate screen left, the terminal restored, keys typed ahead
// dropped - then "❌ <reason> - memory zeroed, terminal restored" on standard
// error and status 1. Once per process, shared with handleInterrupt.
[[noreturn]] void endOnFailure(std::string_view reason);

// The line endOnFailure says for an exception (a thread or process that
// could not start names the process limit).
std::string describeFailure(std::exception_ptr failure);
// Makes std::terminate end the run through endOnFailure, so no exception
// ends it with the terminal changed or a secret unwiped. main calls it first.
void installFailureGuard();

// For a thread that found an interrupt requested: waits, without touching any
// shared state, until the handler ends the process.
[[noreturn]] void awaitInterruptExit();

}  // namespace krv99
