// The signals we take are blocked in every thread and taken by one thread
// with sigwait, so their handling runs as ordinary code (it may lock, write
// and wipe) and never inside an asynchronous signal context.
//
// - SIGINT, SIGTERM, SIGQUIT and SIGHUP end the run through handleInterrupt,
//   once: the thread that took the first of them never waits again, so later
//   signals stay pending, unread, until the process ends. So does every other
//   signal whose default action ends the process and that is not a fault of
//   the running code (SIGUSR1, SIGALRM, SIGXCPU, the real-time signals...):
//   left to the default, it would end the run with the words on the screen,
//   echo off and the secret in memory.
// - A failed write to standard output sends the process SIGPIPE (the one a
//   write raises itself goes to the writing thread, where it stays blocked):
//   the run ends the same way, and the failure is said on standard error.
// - SIGTSTP (Ctrl+Z): the screen steps leave the display, the terminal gets
//   its start-up attributes back (echo on), then the process stops the
//   default way, so the shell sees an ordinary stopped job.
// - SIGCONT: echo goes off again if a hidden read is waiting, and the
//   display comes back. SIGWINCH: the display is drawn again for the new size.
#include "terminal/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <csignal>
#include <exception>
#include <new>
#include <system_error>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/interrupt.h"
#include "base/output.h"
#include "secret/secret.h"
#include "terminal/active_secret.h"
#include "terminal/terminal.h"

namespace krv99 {
namespace {

// The faults of the running code (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGABRT, SIGSYS) are left out: blocked, the kernel would kill the process
// outright when the code raises one; std::terminate has its own guard.
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE, SIGTSTP, SIGCONT, SIGWINCH, SIGUSR1, SIGUSR2,
                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR, SIGIO}) {
    sigaddset(&set, signal);
  }
  // SIGRTMIN is evaluated at run time: the C library keeps the lowest ones.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  return set;
}

// Never destroyed: the handler holds it from its screen step until the
// process ends.
std::mutex& screenStepsMutex() {
  static auto* m = new std::mutex;
  return *m;
}

const ScreenSteps* screenSteps = nullptr;  // guarded by screenStepsMutex()

void runScreenStep(void (*ScreenSteps::*step)()) {
  std::lock_guard lock(screenStepsMutex());
  if (screenSteps != nullptr && screenSteps->*step != nullptr) (screenSteps->*step)();
}

void resume() {
  resumeTerminalModes();
  runScreenStep(&ScreenSteps::resume);
}

// Ctrl+Z: give the screen and the terminal back, then stop. A process group
// without a parent shell is not stopped by the kernel; then nothing sends
// SIGCONT and we take the screen back at once.
void stopProcess() {
  struct sigaction current {};
  if (sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  runScreenStep(&ScreenSteps::suspend);
  suspendTerminalModes();
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  sigset_t pending;
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 0) resume();
}

void waitForSignal() {
  const sigset_t set = handledSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    switch (signal) {
      case SIGTSTP:
        stopProcess();
        break;
      case SIGCONT:
        resume();
        break;
      case SIGWINCH:
        runScreenStep(&ScreenSteps::resize);
        break;
      default:
        handleInterrupt();
    }
  }
}

}  // namespace

void setupSignalHandler() {
  const sigset_t set = handledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(waitForSignal).detach();
  setOutputFailureHook([] { kill(getpid(), SIGPIPE); });
  // Every ordinary exit leaves no secret behind.
  std::atexit([] {
    std::lock_guard lock(activeSecret().mutex);
    zeroSecret(&activeSecret().value);
  });
}

void setScreenSteps(const ScreenSteps* steps) {
  std::lock_guard lock(screenStepsMutex());
  screenSteps = steps;
}

void awaitInterruptExit() {
  for (;;) pause();  // every signal we take is blocked: only the process's end wakes this
}

namespace {

std::atomic<bool> endingStarted{false};

// The lock of a run that may be failing inside it: taken when it comes free
// within a few seconds; false when its holder is stuck (or is the failing
// thread itself, in std::terminate).
bool lockSoon(std::mutex& m) {
  for (int i = 0; i < 200; ++i) {
    if (m.try_lock()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

void handleInterrupt() {
  if (endingStarted.exchange(true)) awaitInterruptExit();

  // First, so the engines stop early and no flow stores or draws a secret
  // from here on.
  requestInterrupt();

  // A write that fails (the terminal hung up, the pipe is closed) returns at
  // once, so the wipe below always follows.
  writeString(controlEnabled ? "\r\x1b[K" : "\r");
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

  // Kept until the process ends: no screen step is registered or run afterwards.
  screenStepsMutex().lock();
  if (screenSteps != nullptr && screenSteps->leaveOnInterrupt != nullptr) screenSteps->leaveOnInterrupt();
  resetTerminal();
  discardTypeAhead();
  writeString("\r\n");
  if (colorEnabled) {
    writeString(std::string(colorYellow) + "⚠️  Interrupted - memory zeroed" + std::string(colorReset) + "\n");
    writeString(std::string(colorGreen) + "⚠️  Terminal restored" + std::string(colorReset) + "\n");
  } else {
    writeString("\n⚠️  Interrupted - memory zeroed\n");
    writeString("⚠️  Terminal restored\n");
  }
  std::fflush(stdout);  // anything another part wrote through stdio
  if (outputFailed()) (void)commandExitStatus();  // says so on standard error
  _exit(1);
}

std::string describeFailure(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
    return "Internal failure: the run ended unexpectedly";
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::resource_unavailable_try_again) {
      return "Could not start a thread or process: the limit on processes (ulimit -u) is too low - nothing more "
             "was derived or shown";
    }
    return std::string("Internal failure: ") + error.what();
  } catch (const std::bad_alloc&) {
    return "Out of memory - nothing more was derived or shown";
  } catch (const std::exception& error) {
    return std::string("Internal failure: ") + error.what();
  } catch (...) {
    return "Internal failure: the run ended unexpectedly";
  }
}

void installFailureGuard() {
  std::set_terminate([] { endOnFailure(describeFailure(std::current_exception())); });
}

void endOnFailure(std::string_view reason) {
  if (endingStarted.exchange(true)) awaitInterruptExit();
  requestInterrupt();

  GuardedSecret& active = activeSecret();
  const bool locked = lockSoon(active.mutex);
  // Unlocked only when the holder is stuck: the process ends right after.
  zeroSecret(&active.value);
  if (locked) active.mutex.unlock();

  // The failing thread may hold the screen's locks: the screen step is run
  // only when they come free; else the alternate screen is left directly.
  if (lockSoon(screenStepsMutex())) {
    if (screenSteps != nullptr && screenSteps->leaveOnInterrupt != nullptr) screenSteps->leaveOnInterrupt();
  } else if (altScreenEnabled) {
    writeString("\x1b[?1049l");
  }
  resetTerminal();
  discardTypeAhead();
  writeAll(STDERR_FILENO, "\n❌ " + std::string(reason) + " - memory zeroed, terminal restored\n");
  std::fflush(stdout);
  _exit(1);
}

}  // namespace krv99
