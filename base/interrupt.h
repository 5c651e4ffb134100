// The process-wide "stop now" request. The interrupt handler sets it before it
// wipes the active secret; long computations (key derivation, stretching,
// the self-test) poll it and return early, so the handler never has to wipe
// memory that another thread is still reading.
#pragma once

#include <atomic>

namespace krv99 {

inline std::atomic<bool> interruptFlag{false};

inline bool interruptRequested() noexcept { return interruptFlag.load(std::memory_order_acquire); }
inline void requestInterrupt() noexcept { interruptFlag.store(true, std::memory_order_release); }

}  // namespace krv99
