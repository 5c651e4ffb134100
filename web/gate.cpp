/*
 * Admits derivations through enter: a free slot is taken at once only when nobody is queued, so
 * newcomers cannot overtake waiters; otherwise the caller queues, bounded by maxWaiting, until a
 * slot frees, its deadline passes or stop turns true. The returned Ticket calls release on
 * destruction, which frees the slot and wakes one waiter.
 */
#include "web/gate.h"

#include <algorithm>

namespace krv99 {

// slots is raised to at least 1; maxWaiting 0 refuses any request that finds every slot taken.
DerivationGate::DerivationGate(std::size_t slots, std::size_t maxWaiting, std::chrono::milliseconds maxWait)
    : slots_(std::max<std::size_t>(slots, 1)), maxWaiting_(maxWaiting), maxWait_(maxWait) {}

namespace {
// How often a waiting request looks at its stop flag.
constexpr auto kStopCheck = std::chrono::milliseconds(50);
}  // namespace

std::optional<DerivationGate::Ticket> DerivationGate::enter(const std::atomic<bool>* stop) {
  std::unique_lock lock(mutex_);
  if (running_ < slots_ && waiting_ == 0) {
    ++running_;
    return Ticket(this);
  }
  if (waiting_ >= maxWaiting_) return std::nullopt;
  ++waiting_;
  const auto until = std::chrono::steady_clock::now() + maxWait_;
  bool got = false;
  while (!(got = running_ < slots_)) {
    if (stop != nullptr && stop->load(std::memory_order_acquire)) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    // Waits at most kStopCheck per pass, so the stop flag and deadline are seen within 50 ms even
    // without a notification.
    freed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, kStopCheck));
  }
  --waiting_;
  if (!got) return std::nullopt;
  ++running_;
  return Ticket(this);
}

std::size_t DerivationGate::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void DerivationGate::release() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  freed_.notify_one();
}

std::size_t derivationSlots(std::size_t processors, std::uint64_t availableBytes) {
  // Example: 8 processors, 1 GiB available gives 1024/320 = 3 slots; 100 MiB gives 0, raised to 1.
  const std::uint64_t byMemory = availableBytes / kDerivationBudget;
  const std::uint64_t slots = std::min<std::uint64_t>(processors, byMemory);
  return static_cast<std::size_t>(std::max<std::uint64_t>(slots, 1));
}

}  // namespace krv99
