// KRV-99: Master Secret + passphrase -> 9..99 words, deterministically.
//
//   salt    = HKDF-SHA256(ikm = "<applicationSalt>|S|<count>|KRV99|P|<stretch>",
//                         info = "KRV99-salt-derivation")[0..32)
//   key     = Argon2id(S || P, salt, t=8, m=256 MiB, p=4, 64 bytes)
//   key     = stretchEntropy(key, stretch)            (stretch >= 1 only)
//   entropy = HKDF-SHA256(key, salt, "KRV99-word-derivation")[0..4*count)
//   word i  = wordList[(be32(entropy[4i..]) ^ i*0x9E3779B1) % 2048]
//
// S and P are the NFKD forms of the secret and the passphrase. Changing any
// constant here changes every mnemonic ever made: users lose their wallets.
// Every intermediate value is secret-equivalent and lives in a SecretBuffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "argon2/argon2id.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "base/secret_buffer.h"

namespace krv99 {

class Argon2idMemory;

// The application salt bound into every salt unless the run names another
// (--custom-salt). Part of the scheme like the constants above: another
// value gives other words.
inline constexpr std::string_view kDefaultApplicationSalt = "PXL-42-FIXEDSEEDVALUE-ZQN";

// The key step's Argon2id parameters, part of the scheme: any change here
// changes every mnemonic.
inline constexpr Argon2idParams kKRV99KeyParams{.passes = 8, .memoryKiB = 262144, .lanes = 4, .tagLength = 64};

// The mnemonic (words joined by single spaces), or an error, with the
// application salt given. Thread-safe; each call needs 256 MiB while it runs.
// A word count that checkKRV99WordCount refuses is refused before any work.
// Once interruptRequested() is
// set, the call stops at its next step boundary with the error "interrupted"
// (kind ErrorKind::interrupted). The secret and the passphrase are brought to
// NFKD once, here. `memory`: the Argon2id working memory to use and keep
// for the caller's next derivation (argon2/argon2id.h); none: mapped for this
// call alone.
Result<SecretBuffer> deriveKRV99Mnemonic(std::string_view secret, std::string_view passphrase,
                                         std::int32_t wordCount, std::int32_t stretchFactor,
                                         std::string_view applicationSalt = kDefaultApplicationSalt,
                                         Argon2idMemory* memory = nullptr);
// The same, stopped by `stop` turning true instead of by an interrupt (a
// web request whose client has left).
Result<SecretBuffer> deriveKRV99Mnemonic(std::string_view secret, std::string_view passphrase,
                                         std::int32_t wordCount, std::int32_t stretchFactor,
                                         std::string_view applicationSalt, const std::atomic<bool>& stop,
                                         Argon2idMemory* memory = nullptr);

// The engine's refusal of a word count, decided without any work: a negative
// count ("invalid word count: -9"), or one above 2040, whose 4 bytes per word
// exceed the HKDF output limit ("entropy expansion failed: hkdf expansion
// failed: hkdf: entropy limit reached"). None for a count the engine derives.
Status checkKRV99WordCount(std::int32_t wordCount);
// The largest word count the engine derives (checkKRV99WordCount's bound).
inline constexpr std::int32_t kMaxKRV99WordCount = 2040;

// The steps, exposed for tests. `secret` and `passphrase` are in NFKD form.
Result<SecretBuffer> deriveDerivationSalt(std::string_view applicationSalt, std::string_view secret,
                                          std::string_view passphrase, std::int32_t wordCount,
                                          std::int32_t stretchFactor);
Result<SecretBuffer> expandEntropy(std::string_view secret, std::string_view passphrase,
                                   std::span<const std::uint8_t> derivationSalt, std::int32_t wordCount,
                                   std::int32_t stretchFactor, const std::atomic<bool>& stop = interruptFlag,
                                   Argon2idMemory* memory = nullptr);
// The Argon2id key hashed `factor` times with SHA-256; factor <= 0: the key
// unchanged. It stretches the key, before any entropy is expanded from it;
// the name is the scheme's own. Stops early, leaving an unfinished block,
// once `stop` is set: the caller must then discard the result.
SecretBuffer stretchEntropy(SecretBuffer key, std::int32_t factor, const std::atomic<bool>& stop = interruptFlag);
// The words joined by single spaces.
Result<SecretBuffer> generateWordsFromEntropy(std::span<const std::uint8_t> entropy, std::int32_t wordCount);

}  // namespace krv99
