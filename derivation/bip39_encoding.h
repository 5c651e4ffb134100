// The standard BIP-39 half of the BIP-39 engine: entropy -> checksummed words.
// Internal to the engines (and their tests); callers use deriveBIP39Mnemonic.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/secret_buffer.h"
#include "derivation/bip39.h"

namespace krv99 {

// 16 bytes -> 12 words, 32 bytes -> 24 words, with the BIP-39 checksum, from
// the loaded word list; the result is checked with verifyBIP39Checksum.
// With a `debug` sink, writes the four checksum diagnostic lines to it first.
Result<SecretBuffer> encodeBIP39Entropy(std::span<const std::uint8_t> entropy, const DebugSink& debug = {});

// The first 64-byte block of PBKDF2-HMAC-SHA512 (RFC 8018), of which `out`
// (at most 64 bytes) receives the start. The engine runs it with BIP-39's
// 2048 iterations; the known-answer check with fewer. False on a failure.
bool pbkdf2Sha512FirstBlock(const SecretBuffer& password, const SecretBuffer& salt, int iterations,
                            std::span<std::uint8_t> out);

}  // namespace krv99
