#include "web/gate.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

namespace krv99 {

DerivationGate::DerivationGate(std::size_t slots, std::size_t maxWaiting, std::chrono::milliseconds maxWait)
    : slots_(std::max<std::size_t>(slots, 1)), maxWaiting_(maxWaiting), maxWait_(maxWait) {}

std::optional<DerivationGate::Ticket> DerivationGate::enter() {
  std::unique_lock lock(mutex_);
  if (running_ < slots_ && waiting_ == 0) {
    ++running_;
    return Ticket(this);
  }
  if (waiting_ >= maxWaiting_) return std::nullopt;
  ++waiting_;
  const bool got = freed_.wait_for(lock, maxWait_, [this] { return running_ < slots_; });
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
  const std::uint64_t byMemory = availableBytes / kDerivationBudget;
  const std::uint64_t slots = std::min<std::uint64_t>(processors, byMemory);
  return static_cast<std::size_t>(std::max<std::uint64_t>(slots, 1));
}

std::size_t availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// A number read from the start of a one-line file, or nullopt ("max", absent).
std::optional<std::uint64_t> readNumberFile(const char* path) {
  std::ifstream in(path);
  std::uint64_t value = 0;
  if (in >> value) return value;
  return std::nullopt;
}

// The least that any group on `path`'s way up to the root still has below
// its limit; "no limit" is the maximum value.
std::uint64_t cgroupHeadroom(const std::string& root, std::string path, const char* limitFile,
                             const char* usageFile) {
  std::uint64_t headroom = std::numeric_limits<std::uint64_t>::max();
  while (true) {
    const std::string dir = root + (path == "/" ? std::string() : path) + "/";
    if (const auto limit = readNumberFile((dir + limitFile).c_str())) {
      const std::uint64_t used = readNumberFile((dir + usageFile).c_str()).value_or(0);
      headroom = std::min(headroom, *limit > used ? *limit - used : 0);
    }
    if (path.empty() || path == "/") return headroom;
    const std::size_t slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
}

}  // namespace

std::uint64_t availableMemory() {
  std::uint64_t available = std::numeric_limits<std::uint64_t>::max();
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") {
      available = kib * 1024;
      break;
    }
  }
  // Every control group from the process's own up to the root may carry a
  // memory limit; what the tightest one leaves is what the process can have.
  std::ifstream cgroup("/proc/self/cgroup");
  std::string line;
  while (std::getline(cgroup, line)) {
    if (line.starts_with("0::")) {
      available = std::min(available, cgroupHeadroom("/sys/fs/cgroup", line.substr(3), "memory.max",
                                                     "memory.current"));
    } else if (const std::size_t at = line.find(":memory:"); at != std::string::npos) {
      available = std::min(available, cgroupHeadroom("/sys/fs/cgroup/memory", line.substr(at + 8),
                                                     "memory.limit_in_bytes", "memory.usage_in_bytes"));
    }
  }
  return available == std::numeric_limits<std::uint64_t>::max() ? 0 : available;
}

}  // namespace krv99
