// What the machine grants this process: processors and memory. Both are read
// afresh on every call (a container's limits may change while it runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace krv99 {

// The processors this process may run on (its affinity mask, which taskset or
// a container may narrow), at least 1.
std::size_t usableProcessors();

// Memory available to this process: MemAvailable of /proc/meminfo, lowered to
// what the tightest cgroup memory limit on its way to the root leaves; 0 when
// none of them can be read.
std::uint64_t availableMemoryBytes();

// Address space this process may still map under its RLIMIT_AS (ulimit -v):
// the limit less what is mapped now (VmSize). The maximum value when there
// is no limit.
std::uint64_t addressSpaceLeftBytes();

// Whether this process may lock `bytes` more of memory (mlock): it holds
// CAP_IPC_LOCK, or its RLIMIT_MEMLOCK (ulimit -l) leaves room for them
// beside what it has locked already (VmLck).
bool memoryLockAllowed(std::uint64_t bytes);

// Whether the text of /proc/swaps names a swap area (a line besides the
// header); swapEnabled() reads the file, false when it cannot.
bool swapListed(std::string_view procSwaps);
bool swapEnabled();

}  // namespace krv99
