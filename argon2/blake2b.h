// BLAKE2b (RFC 7693) with any digest length from 1 to 64 bytes, unkeyed, and
// the variable-length hash H' that Argon2 builds on it (RFC 9106, 3.3).
//
// OpenSSL offers only the 64-byte digest, and a BLAKE2b-32 is not the first
// half of a BLAKE2b-64 (the length is part of the parameter block), so Argon2
// needs its own.
//
// The hasher holds input-derived bytes; it wipes its state when it finishes
// or is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace krv99::argon2 {

class Blake2b {
 public:
  static constexpr std::size_t kBlockBytes = 128;
  static constexpr std::size_t kMaxDigestBytes = 64;

  // digestBytes: 1 to 64 (a logic error otherwise).
  explicit Blake2b(std::size_t digestBytes);
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;
  ~Blake2b();

  void update(std::span<const std::uint8_t> bytes);
  void updateLe32(std::uint32_t value);
  // Writes the digest (exactly digestBytes) and wipes the state; the hasher
  // takes no more input afterwards.
  void finish(std::span<std::uint8_t> digest);

 private:
  void compress(const std::uint8_t* block, bool last);

  std::uint64_t h_[8];
  std::uint64_t counter_ = 0;  // input bytes so far (inputs < 2^64 bytes)
  std::uint8_t buffer_[kBlockBytes];
  std::size_t buffered_ = 0;
  std::size_t digestBytes_;
};

// One-shot BLAKE2b of `bytes` with out.size() (1 to 64) digest bytes.
void blake2b(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out);

// H'^T(input): the out.size()-byte (T >= 1) variable-length hash, T being
// hashed in front of the input as a little-endian 32-bit number. The input is
// given in parts hashed as if concatenated.
void blake2bLong(std::span<const std::span<const std::uint8_t>> parts, std::span<std::uint8_t> out);

}  // namespace krv99::argon2
