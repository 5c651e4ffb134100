// The one wipe primitive: every other wipe (SecretBuffer, ScopedWipe, the
// wiping allocator, the Argon2id working memory) calls it. It needs nothing
// but the C library, so code that must build without the rest of base (the
// single-threaded Argon2id core) can use it too.
#pragma once

#include <cstddef>

namespace krv99 {

// Overwrites `size` bytes at `p` with zeros; never optimised away. From
// kStreamingWipeMin bytes on, the zeros bypass the cache on their way to
// memory.
void secureWipe(void* p, std::size_t size) noexcept;
inline constexpr std::size_t kStreamingWipeMin = std::size_t{1} << 20;

}  // namespace krv99
