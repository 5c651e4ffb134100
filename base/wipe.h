// The wipe vocabulary beside SecretBuffer, for secret bytes that must live in
// another shape:
//
// - WipingAllocator / WipedString: a container whose blocks are wiped before
//   they go back to the heap (a parser's string buffers, a small run-wide
//   setting). A std::basic_string keeps up to 15 bytes inside the object
//   itself, which no allocator sees: wipe such an object with ScopedWipe or
//   keep the text in a SecretBuffer when it can be short and short-lived.
// - ScopedWipe: wipes a fixed-size local (an array, a block, a digest) when
//   its scope ends, on every path out of it, early returns included.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include "base/secure_wipe.h"

namespace krv99 {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secureWipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Wipes the bytes it was given when it goes out of scope. Declare it right
// after the object it guards, so it runs before that object is gone.
class ScopedWipe {
 public:
  explicit ScopedWipe(std::span<std::byte> bytes) noexcept : bytes_(bytes) {}
  // A trivially copyable object (array, struct, scalar) as a whole.
  template <class T>
    requires(std::is_trivially_copyable_v<T> && !std::is_const_v<T>)
  explicit ScopedWipe(T& object) noexcept : bytes_(std::as_writable_bytes(std::span(&object, 1))) {}
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;
  ~ScopedWipe() { secureWipe(bytes_.data(), bytes_.size()); }

 private:
  std::span<std::byte> bytes_;
};

}  // namespace krv99
