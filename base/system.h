// What the machine grants this process: processors and memory. Both are read
// afresh on every call (a container's limits may change while it runs).
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace krv99
