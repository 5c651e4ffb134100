// The rules a Master Secret (and the bound a passphrase) must meet before any
// derivation, and the wipe of a secret holder. Every reader applies them to
// the text as it read it (which the engine then normalises): the same typed
// text is taken or refused alike on every path.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/secret_buffer.h"

namespace krv99 {

// Counted in bytes of the UTF-8 form as given: four two-byte characters pass.
inline constexpr std::size_t minSecretLength = 8;
// The longest secret and the longest passphrase, in bytes as given: the
// program's longest input line, so what one path takes every path takes.
inline constexpr std::size_t maxSecretLength = 64 * 1024;

// True when `text` is not empty and holds only the ASCII digits 0-9.
bool isNumbersOnly(std::string_view text) noexcept;

// An error when the secret holds more than maxSecretLength bytes; otherwise
// none when the text as given, or its NFKD form, holds at least
// minSecretLength bytes and is not digits only (the length rule is tested
// first). When both forms break a rule, the error is the one the text as
// given breaks. Does not trim, and the secret itself is never replaced by
// its normalised form.
Status validateSecret(std::string_view secret);
// No error when the passphrase holds at most maxSecretLength bytes.
Status validatePassphrase(std::string_view passphrase);

// Overwrites the holder's bytes with zeros, empties it and releases its
// memory at once. Does nothing for a null or empty holder.
void zeroSecret(SecretBuffer* secret) noexcept;

}  // namespace krv99
