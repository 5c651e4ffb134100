// SecretBuffer: the one type that holds secret bytes (Master Secrets,
// passphrases, their normalised forms, keys, entropy, mnemonics).
//
// - Owns its bytes on the heap, in whole pages of its own: there is no
//   small-string buffer inside the object that a move could leave behind.
// - Every byte is overwritten with zeros by a wipe the compiler cannot remove
//   before the memory is released: on destruction, on wipe(), on move-assign,
//   and when growing moves the bytes to a larger block.
// - The pages are locked in memory where the RLIMIT_MEMLOCK allows (failure is
//   tolerated) and excluded from core dumps.
//
// Misuse to avoid: copying view() into a std::string makes an unmanaged copy.
// Keep secrets in SecretBuffer from the moment they are read until they are
// wiped; convert to std::string only for text that is not secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/secure_wipe.h"

namespace krv99 {

class SecretBuffer {
 public:
  SecretBuffer() noexcept = default;
  // `size` zero bytes.
  explicit SecretBuffer(std::size_t size);
  // A copy of `text`.
  explicit SecretBuffer(std::string_view text);
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  ~SecretBuffer();

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(data_), size_};
  }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  std::span<std::uint8_t> bytes() noexcept { return {data_, size_}; }

  void append(std::string_view text);
  void append(std::span<const std::uint8_t> bytes);
  void push_back(char c);
  // Drops the last byte (wiping it); no effect when empty.
  void pop_back() noexcept;
  // Grows with zero bytes or shrinks, wiping the bytes cut off.
  void resize(std::size_t size);

  // Overwrites every byte with zeros and releases the memory; the buffer is
  // empty afterwards. A second call does nothing.
  void wipe() noexcept;

  SecretBuffer clone() const;

  friend bool operator==(const SecretBuffer& a, const SecretBuffer& b) noexcept {
    return a.view() == b.view();
  }

  // Tests only: called with each block right before it is released, after the
  // wipe, so a test can check that the bytes read as zero. Not thread-safe to
  // change while other threads use SecretBuffers.
  using ReleaseObserver = void (*)(const std::uint8_t* block, std::size_t capacity);
  static void setReleaseObserver(ReleaseObserver observer) noexcept;

 private:
  void reserve(std::size_t capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Zeroes the vector registers, which may still hold secret bytes from the
// last copy, comparison or search over them. The shared libraries (libc and
// libstdc++ among them) bind their own calls lazily whatever the program was
// linked with, and the lazy binder saves the whole register file on the
// stack at a function's first call, where the bytes would stay in dead stack
// memory. Call it after touching secret bytes and before calling on.
// x86-64 (SSE, AVX, AVX-512) and arm64 (NEON) only; elsewhere it does nothing.
void clearVectorRegisters() noexcept;

}  // namespace krv99
