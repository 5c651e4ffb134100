#include "web/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/system.h"

namespace krv99 {
namespace {

constexpr std::uint64_t MiB = 1ull << 20;

TEST(DerivationSlots, ProcessorsAndMemory) {
  EXPECT_EQ(derivationSlots(2, 24000 * MiB), 2u);   // processors bound
  EXPECT_EQ(derivationSlots(64, 1000 * MiB), 3u);   // memory bounds: 1000 / 320
  EXPECT_EQ(derivationSlots(8, 100 * MiB), 1u);     // always at least one
  EXPECT_EQ(derivationSlots(0, 0), 1u);
  EXPECT_EQ(derivationSlots(4, 4 * 320 * MiB), 4u);
}

TEST(DerivationGate, RunsUpToSlotsAndTurnsAwayBeyondTheQueue) {
  DerivationGate gate(1, 1, std::chrono::hours(1));
  auto first = gate.enter();
  ASSERT_TRUE(first.has_value());

  std::atomic<bool> secondGot{false};
  std::thread second([&] {
    auto t = gate.enter();  // waits for the first to finish
    secondGot = t.has_value();
  });
  while (gate.waiting() == 0) std::this_thread::yield();
  EXPECT_FALSE(gate.enter().has_value());  // the one waiting place is taken

  first.reset();  // frees the slot for the waiting one
  second.join();
  EXPECT_TRUE(secondGot);
  EXPECT_TRUE(gate.enter().has_value());
}

TEST(DerivationGate, NoQueueMeansBusyAtOnce) {
  DerivationGate gate(2, 0, std::chrono::hours(1));
  auto a = gate.enter();
  auto b = gate.enter();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(gate.enter().has_value());
}

TEST(DerivationGate, AWaitThatRunsOutIsTurnedAway) {
  DerivationGate gate(1, 4, std::chrono::milliseconds(1));
  auto held = gate.enter();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(gate.enter().has_value());
}

TEST(DerivationGate, AWaiterWhoseStopIsSetLeavesTheQueue) {
  // The one waiting place is freed by the waiter's leaving, not by the
  // slot: the next request may wait again.
  DerivationGate gate(1, 1, std::chrono::hours(1));
  auto held = gate.enter();
  ASSERT_TRUE(held.has_value());
  std::atomic<bool> stop{false};
  std::atomic<bool> got{true};
  std::thread waiter([&] { got = gate.enter(&stop).has_value(); });
  while (gate.waiting() == 0) std::this_thread::yield();
  stop = true;
  waiter.join();
  EXPECT_FALSE(got);
  EXPECT_EQ(gate.waiting(), 0u);
  std::thread next([&] { got = gate.enter().has_value(); });
  while (gate.waiting() == 0) std::this_thread::yield();
  held.reset();
  next.join();
  EXPECT_TRUE(got);
}

TEST(AvailableResources, Plausible) {
  EXPECT_GE(usableProcessors(), 1u);
  EXPECT_GT(availableMemoryBytes(), 0u);
  EXPECT_GT(addressSpaceLeftBytes(), 0u);
}

}  // namespace
}  // namespace krv99
