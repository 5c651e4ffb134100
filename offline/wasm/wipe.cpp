// The wipe primitive for WebAssembly, where the program's own (page locking,
// cache-bypassing stores) has nothing to work with: plain zeros that the
// compiler must assume are read.
#include <cstring>

#include "base/secret_buffer.h"

namespace krv99 {

void secureWipe(void* p, std::size_t size) noexcept {
  if (p == nullptr || size == 0) return;
  std::memset(p, 0, size);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace krv99
