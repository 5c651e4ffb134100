// The two rules a Master Secret must meet before any derivation, and the wipe
// of a secret holder.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/secret_buffer.h"

namespace krv99 {

// Counted in bytes of the UTF-8 form as given: four two-byte characters pass.
inline constexpr std::size_t minSecretLength = 8;

// True when `text` is not empty and holds only the ASCII digits 0-9.
bool isNumbersOnly(std::string_view text) noexcept;

// No error when the secret is at least minSecretLength bytes and not digits
// only; the length rule is tested first. Neither normalises nor trims.
Status validateSecret(std::string_view secret);

// Overwrites the holder's bytes with zeros, empties it and releases its
// memory at once. Does nothing for a null or empty holder.
void zeroSecret(SecretBuffer* secret) noexcept;

}  // namespace krv99
