// BIP-39 mnemonics (12 or 24 words) whose entropy is the start of BIP-39's
// own mnemonic-to-seed function applied to the Master Secret:
//   entropy = PBKDF2-HMAC-SHA512(NFKD(secret), "mnemonic" + NFKD(passphrase), 2048)[0..16|32)
// The encoding, checksum and word list are standard BIP-39, so every result
// passes any BIP-39 validator.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/secret_buffer.h"

namespace krv99 {

// Where the engine's diagnostic lines go, one call per line (its newline
// included). None of them shows the secret, the passphrase or the mnemonic.
using DebugSink = std::function<void(std::string_view line)>;

// PBKDF2's rounds, BIP-39's own: part of the scheme, like the salt prefix.
inline constexpr int kBIP39Pbkdf2Iterations = 2048;

// Precondition: the word list has been loaded (this does not load it).
// With a `debug` sink, writes diagnostic lines to it; none without.
Result<SecretBuffer> deriveBIP39Mnemonic(std::string_view secret, std::string_view passphrase,
                                         std::int32_t wordCount, const DebugSink& debug = {});

// The engine's refusal of a word count (anything but 12 and 24), decided
// without any work; none for a count it derives.
Status checkBIP39WordCount(std::int32_t wordCount);

// True only for exactly 12 or 24 words, each found in the loaded list exactly
// as given (no case folding or normalisation here), with a matching checksum.
bool verifyBIP39Checksum(std::span<const std::string_view> words);

}  // namespace krv99
