// SIGINT and SIGTERM are blocked in every thread and taken by one thread with
// sigwait, so the handler runs as ordinary code (it may lock, write and wipe)
// and never inside an asynchronous signal context. It runs once: the thread
// that took the first signal never waits again, so later signals stay
// pending, unread, until the process ends.
#include "terminal/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/interrupt.h"
#include "secret/secret.h"
#include "terminal/active_secret.h"
#include "terminal/terminal.h"

namespace krv99 {
namespace {

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void waitForSignal() {
  const sigset_t set = interruptSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  handleInterrupt();
}

// The screen step and the lock that orders its registration against the
// handler. Never destroyed: the handler holds the lock until the process ends.
struct ScreenStep {
  std::mutex mutex;
  void (*leave)() = nullptr;
};

ScreenStep& screenStep() {
  static auto* step = new ScreenStep;
  return *step;
}

}  // namespace

void setInterruptScreenStep(void (*leave)()) {
  ScreenStep& s = screenStep();
  std::lock_guard lock(s.mutex);  // parks for good once the handler has taken it
  s.leave = leave;
}

void setupSignalHandler() {
  const sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(waitForSignal).detach();
}

void awaitInterruptExit() {
  for (;;) pause();  // every signal we take is blocked: only the process's end wakes this
}

void handleInterrupt() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) awaitInterruptExit();

  // First, so the engines stop early and no flow stores or draws a secret
  // from here on.
  requestInterrupt();

  writeString(colorEnabled ? "\r\x1b[K" : "\r");
  if (colorEnabled) {
    writeString(std::string(colorRed) + "^C" + std::string(colorReset) + "\n");
  } else {
    writeString("^C\n");
  }

  {
    // Waits for a running derivation to notice the request and let go.
    std::lock_guard lock(activeSecret().mutex);
    zeroSecret(&activeSecret().value);
  }

  // Kept until the process ends: no screen step is registered afterwards.
  screenStep().mutex.lock();
  if (screenStep().leave != nullptr) screenStep().leave();
  resetTerminal();
  writeString("\r\n");
  if (colorEnabled) {
    writeString(std::string(colorYellow) + "⚠️  Interrupted - memory zeroed" + std::string(colorReset) + "\n");
    writeString(std::string(colorGreen) + "⚠️  Terminal restored" + std::string(colorReset) + "\n");
  } else {
    writeString("\n⚠️  Interrupted - memory zeroed\n");
    writeString("⚠️  Terminal restored\n");
  }
  std::fflush(stdout);  // anything another part wrote through stdio
  _exit(1);
}

}  // namespace krv99
