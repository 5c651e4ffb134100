// Bounds the KRV-99 derivations that run at once. Each one holds 256 MiB of
// Argon2id memory for about a second; without a bound, anyone holding the
// token could start enough of them to exhaust the machine's memory.
//
// A request takes one of `slots` places; when all are taken it waits, with at
// most `maxWaiting` others, for at most `maxWait`. Beyond that it is turned
// away (the caller answers "server busy").
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace krv99 {

class DerivationGate {
 public:
  // Holds a place until destroyed.
  class Ticket {
   public:
    explicit Ticket(DerivationGate* gate) : gate_(gate) {}
    Ticket(Ticket&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (gate_ != nullptr) gate_->release();
    }

   private:
    DerivationGate* gate_;
  };

  DerivationGate(std::size_t slots, std::size_t maxWaiting, std::chrono::milliseconds maxWait);

  // A place, or nullopt when the queue is full, the wait ran out or `stop`
  // (when given) turned true while waiting: a request whose client has
  // left gives up its place in the queue.
  std::optional<Ticket> enter(const std::atomic<bool>* stop = nullptr);

  std::size_t slots() const { return slots_; }
  std::size_t maxWaiting() const { return maxWaiting_; }
  // Requests waiting right now.
  std::size_t waiting();

 private:
  void release();

  const std::size_t slots_;
  const std::size_t maxWaiting_;
  const std::chrono::milliseconds maxWait_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
};

// The size of a gate: `slots` 0 means as many as the machine holds
// (derivationSlots, measured when the gate is made). By default 16
// derivations may wait, each at most 20 s, well inside the 30 s in which a
// reply must be written.
struct GateSize {
  std::size_t slots = 0;
  std::size_t maxWaiting = 16;
  std::chrono::milliseconds maxWait{std::chrono::seconds(20)};
};

// Bytes one KRV-99 derivation is budgeted: 256 MiB of Argon2id memory plus
// room for the rest of the process's work while it runs.
inline constexpr std::uint64_t kDerivationBudget = 320ull << 20;

// How many derivations may run at once: no more than the processors, nor
// than the available memory divided by kDerivationBudget, and at least one.
std::size_t derivationSlots(std::size_t processors, std::uint64_t availableBytes);

}  // namespace krv99
