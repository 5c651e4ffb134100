// Argon2id (RFC 9106, version 0x13) with caller-chosen parameters.
//
// The working memory (memoryKiB KiB) is taken from the operating system for
// this call alone, kept out of core dumps, and overwritten with zeros before
// it is returned. When it cannot be had, the call fails with an error; it
// never aborts the process. The lanes may be filled by several threads; the
// tag does not depend on how many.
//
// Misuse to avoid: the tag is as secret as the password. Keep it in the
// returned SecretBuffer; do not copy it out.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/secret_buffer.h"

namespace krv99 {

struct Argon2Params {
  std::uint32_t passes;     // t, at least 1
  std::uint32_t memoryKiB;  // m, at least 8 x lanes
  std::uint32_t lanes;      // p, 1 to 2^24 - 1
  std::uint32_t tagLength;  // bytes, at least 4
};

// The tagLength-byte Argon2id tag. `secret` (K) and `ad` (X) may be empty.
Result<SecretBuffer> argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                              std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                              const Argon2Params& params);

}  // namespace krv99
