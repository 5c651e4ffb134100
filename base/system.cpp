/*
 * Reads processor and memory limits afresh on each call from Linux proc and cgroup files, falling
 * back when a file is missing. availableMemoryBytes combines MemAvailable with the headroom of
 * every cgroup on the process's path, walking up to the root so that a tighter limit on a parent
 * counts. addressSpaceLeftBytes and memoryLockAllowed compare rlimits with fields of
 * /proc/self/status. swapEnabled reads /proc/swaps and passes the text to swapListed, which only
 * parses.
 */
#include "base/system.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>

namespace krv99 {
namespace {

// A number read from the start of a one-line file, or nullopt ("max", absent).
std::optional<std::uint64_t> readNumberFile(const std::string& path) {
  std::ifstream in(path);
  std::uint64_t value = 0;
  // A non-numeric first token such as "max" fails extraction, giving nullopt, and so no limit at
  // that level.
  if (in >> value) return value;
  return std::nullopt;
}

// The least that any group on `path`'s way up to the root still has below
// its limit; "no limit" is the maximum value.
std::uint64_t cgroupHeadroom(const std::string& root, std::string path, const char* limitFile,
                             const char* usageFile) {
  std::uint64_t headroom = std::numeric_limits<std::uint64_t>::max();
  for (;;) {
    // The root group's files sit directly under `root`, so "/" adds nothing before the trailing
    // slash.
    const std::string dir = root + (path == "/" ? std::string() : path) + "/";
    if (const auto limit = readNumberFile(dir + limitFile)) {
      const std::uint64_t used = readNumberFile(dir + usageFile).value_or(0);
      // Usage above the limit counts as no room rather than wrapping: limit 100 with 120 used
      // gives 0.
      headroom = std::min(headroom, *limit > used ? *limit - used : 0);
    }
    if (path.empty() || path == "/") return headroom;
    const std::size_t slash = path.rfind('/');
    // Steps to the parent, "/a/b" to "/a" to "/"; the loop ends after reading the root level.
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
}

std::uint64_t memAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string rest;
  // Each line reads as key, then number, then a unit that getline discards.
  while (meminfo >> key >> kib) {
    std::getline(meminfo, rest);
    if (key == "MemAvailable:") return kib * 1024;
  }
  // A missing line gives the maximum, which availableMemoryBytes treats as no value.
  return std::numeric_limits<std::uint64_t>::max();
}

// The number after `name` in /proc/self/status ("VmSize:  1234 kB" gives
// 1234), read in `base`; nullopt when the line is missing.
std::optional<std::uint64_t> statusField(std::string_view name, int base = 10) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with(name)) continue;
    try {
      // stoull skips the whitespace after the name; base 16 reads the CapEff mask.
      return std::stoull(line.substr(name.size()), nullptr, base);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::size_t usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the affinity mask; hardware_concurrency, which may be 0, is the fallback, raised to at
  // least 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::uint64_t availableMemoryBytes() {
  std::uint64_t available = memAvailable();
  // cgroup v2 ("0::<path>") or v1 (a line naming the memory controller).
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
  // Still at the maximum means no source gave a bound, and the result is then 0, not unbounded.
  return available == std::numeric_limits<std::uint64_t>::max() ? 0 : available;
}

std::uint64_t addressSpaceLeftBytes() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  const std::uint64_t mapped = statusField("VmSize:").value_or(0) * 1024;
  // VmSize is in kB: a 2 GiB limit with 1.5 GiB mapped leaves 0.5 GiB.
  return limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
}

bool memoryLockAllowed(std::uint64_t bytes) {
  constexpr int kCapIpcLock = 14;
  // Bit 14 of the hexadecimal effective capability mask is CAP_IPC_LOCK, which lifts the memlock
  // limit.
  if (const auto capabilities = statusField("CapEff:", 16); capabilities && ((*capabilities >> kCapIpcLock) & 1) != 0) {
    return true;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY) return true;
  const std::uint64_t locked = statusField("VmLck:").value_or(0) * 1024;
  // The first test stops the subtraction from wrapping when more is already locked than the limit
  // allows.
  return locked <= limit.rlim_cur && bytes <= limit.rlim_cur - locked;
}

bool swapListed(std::string_view procSwaps) {
  // The first line is the header ("Filename Type Size Used Priority").
  const std::size_t header = procSwaps.find('\n');
  if (header == std::string_view::npos) return false;
  // Text after the header that holds only whitespace counts as no swap area.
  return procSwaps.substr(header + 1).find_first_not_of(" \t\n") != std::string_view::npos;
}

bool swapEnabled() {
  std::ifstream in("/proc/swaps");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return swapListed(text);
}

}  // namespace krv99
