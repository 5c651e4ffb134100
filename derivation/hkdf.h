// HKDF-SHA256 (RFC 5869), extract then expand, for the derivation engines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/secret_buffer.h"

namespace krv99 {

// RFC 5869's output limit for SHA-256: 255 blocks of 32 bytes.
inline constexpr std::size_t kHkdfSha256MaxOutput = 255 * 32;

// `length` bytes of HKDF-SHA256(ikm, salt, info). An empty `salt` means 32
// zero bytes, as RFC 5869 defines. A length above kHkdfSha256MaxOutput fails
// with "hkdf: entropy limit reached" before anything is allocated.
Result<SecretBuffer> hkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                std::span<const std::uint8_t> info, std::size_t length);

}  // namespace krv99
