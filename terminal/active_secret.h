// activeSecret: the Master Secret of the running flow. The flow (main thread)
// stores, checks and derives from it; the interrupt handler (its own thread)
// wipes it at any moment. The lock keeps the two apart:
//
// - every use goes through withActiveSecret, which holds the lock for the
//   whole use (validation, the engine's whole run);
// - the handler first requests the interrupt (the engines poll the request
//   and return "interrupted" promptly), then takes the lock and wipes;
// - a use that starts after the request never runs: the caller parks until
//   the handler ends the process, so nothing is stored after the wipe.
#pragma once

#include <mutex>
#include <utility>

#include "base/interrupt.h"
#include "base/secret_buffer.h"
#include "terminal/interrupt.h"

namespace krv99 {

struct GuardedSecret {
  std::mutex mutex;
  SecretBuffer value;
};

// Never destroyed, so the handler can still take the lock while the process
// runs its exit handlers.
GuardedSecret& activeSecret();

// fn(SecretBuffer&) with the lock held; parks instead when an interrupt has
// been requested.
template <class Fn>
decltype(auto) withActiveSecret(Fn&& fn) {
  GuardedSecret& active = activeSecret();
  std::unique_lock lock(active.mutex);
  if (interruptRequested()) {
    lock.unlock();
    awaitInterruptExit();
  }
  return std::forward<Fn>(fn)(active.value);
}

}  // namespace krv99
