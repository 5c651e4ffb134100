// The interrupt handler racing a thread that is using the active secret (the
// shape of a running derivation).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "base/interrupt.h"
#include "base/output.h"
#include "terminal/active_secret.h"
#include "terminal/interrupt.h"
#include "terminal/terminal.h"

namespace krv99 {
namespace {

const std::uint8_t* secretBlock = nullptr;

// Called with every secret block as it is released, after its wipe.
void reportSecretRelease(const std::uint8_t* block, std::size_t capacity) {
  if (block != secretBlock) return;
  bool zero = true;
  for (std::size_t i = 0; i < capacity; ++i) zero = zero && block[i] == 0;
  writeAll(STDERR_FILENO, zero ? "[wiped]" : "[NOT WIPED]");
}

// A stand-in for a derivation: holds the secret and reads it until the
// interrupt request arrives, then lets go.
void engine(std::atomic<bool>& holding) {
  withActiveSecret([&](SecretBuffer& secret) {
    holding = true;
    unsigned sum = 0;
    while (!interruptRequested()) {
      for (const auto b : secret.bytes()) sum += b;
    }
    if (secret.empty() || sum == 0) writeAll(STDERR_FILENO, "[secret gone while in use]");
  });
}

void interruptDuringUse(int firstSignal) {
  dup2(STDERR_FILENO, STDOUT_FILENO);  // the handler's lines become matchable
  SecretBuffer::setReleaseObserver(reportSecretRelease);
  setupSignalHandler();
  withActiveSecret([](SecretBuffer& secret) {
    secret = SecretBuffer(std::string_view("correct horse battery"));
    secretBlock = secret.data();
  });
  std::atomic<bool> holding{false};
  std::thread user(engine, std::ref(holding));
  while (!holding) std::this_thread::yield();
  // Three signals at once: the handler runs once, the others change nothing.
  kill(getpid(), firstSignal);
  kill(getpid(), SIGINT);
  kill(getpid(), SIGTERM);
  user.join();
  awaitInterruptExit();
}

// Colour is off here (the output is no terminal): the plain form, with the
// wipe falling between the mark and the closing messages, written once, and
// no sanitizer report (the handler's _exit skips the sanitizers' exit status).
bool interruptedOnce(const std::string& out) {
  const std::string want = "\r^C\n[wiped]\r\n\n⚠️  Interrupted - memory zeroed\n⚠️  Terminal restored\n";
  const auto at = out.find(want);
  return at != std::string::npos && out.find("^C", at + want.size()) == std::string::npos &&
         out.find("Interrupted", at + want.size()) == std::string::npos && out.find("NOT WIPED") == std::string::npos &&
         out.find("gone") == std::string::npos && out.find("Sanitizer") == std::string::npos;
}

TEST(InterruptDeathTest, WipesOnceTheUserLetsGoAndRunsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (colorEnabled) GTEST_SKIP() << "standard output is a terminal";
  EXPECT_EXIT(interruptDuringUse(SIGINT), ::testing::ExitedWithCode(1), ::testing::Truly(interruptedOnce));
  EXPECT_EXIT(interruptDuringUse(SIGTERM), ::testing::ExitedWithCode(1), ::testing::Truly(interruptedOnce));
}

TEST(InterruptDeathTest, NothingIsStoredAfterTheRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        setupSignalHandler();
        kill(getpid(), SIGTERM);
        while (!interruptRequested()) std::this_thread::yield();
        // A flow that read a secret just now parks instead of storing it.
        withActiveSecret([](SecretBuffer&) { writeAll(STDERR_FILENO, "[stored]"); });
      },
      ::testing::ExitedWithCode(1), ::testing::Truly([](const std::string& out) {
        return out.find("Terminal restored\n") != std::string::npos && out.find("[stored]") == std::string::npos &&
               out.find("Sanitizer") == std::string::npos;
      }));
}

}  // namespace
}  // namespace krv99
