// The one entry to both engines: a mode, the secret, the passphrase, the word
// count and (KRV-99 only) the stretch factor give a mnemonic.
//
// Errors carry their kind (base/error.h): invalidInput for a secret or count
// the engine refuses, interrupted once interruptRequested() stopped the run
// (the message is then exactly "interrupted"), internal otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/modes.h"
#include "base/secret_buffer.h"

namespace krv99 {

class Argon2idMemory;

// With the run-wide applicationSalt (KRV-99). BIP-39 ignores `stretchFactor`
// and, as deriveBIP39Mnemonic, expects the word list already loaded.
Result<SecretBuffer> deriveMnemonic(Mode mode, std::string_view secret, std::string_view passphrase,
                                    std::int32_t wordCount, std::int32_t stretchFactor);
// The same with the application salt given (KRV-99 binds it into its salt;
// BIP-39 does not use it), and for a caller that derives many in a row,
// KRV-99's Argon2id working memory kept between them (see deriveKRV99Mnemonic).
Result<SecretBuffer> deriveMnemonic(Mode mode, std::string_view secret, std::string_view passphrase,
                                    std::int32_t wordCount, std::int32_t stretchFactor,
                                    std::string_view applicationSalt, Argon2idMemory* memory = nullptr);
// The same, a KRV-99 derivation stopped (error kind interrupted) by `stop`
// turning true instead of by an interrupt.
Result<SecretBuffer> deriveMnemonic(Mode mode, std::string_view secret, std::string_view passphrase,
                                    std::int32_t wordCount, std::int32_t stretchFactor,
                                    std::string_view applicationSalt, const std::atomic<bool>& stop,
                                    Argon2idMemory* memory = nullptr);

}  // namespace krv99
