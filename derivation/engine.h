// The one entry to both engines: a mode, the secret, the passphrase, the word
// count and (KRV-99 only) the stretch factor give a mnemonic. What a run
// fixes for all its derivations (the application salt, where diagnostic
// lines go) comes in as EngineSettings: the engines keep no settings of
// their own and write nothing themselves.
//
// Errors carry their kind (base/error.h): invalidInput for a secret or count
// the engine refuses, interrupted once interruptRequested() stopped the run
// (the message is then exactly "interrupted"), internal otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/modes.h"
#include "base/secret_buffer.h"
#include "derivation/bip39.h"
#include "derivation/krv99.h"

namespace krv99 {

struct EngineSettings {
  // Bound into every KRV-99 salt; BIP-39 does not use it. The caller keeps
  // the bytes alive (and wiped afterwards: a custom salt is as secret as a
  // passphrase).
  std::string_view applicationSalt = kDefaultApplicationSalt;
  // BIP-39's diagnostic lines (--debug); none: no lines.
  DebugSink debug;
};

// BIP-39 ignores `stretchFactor` and, as deriveBIP39Mnemonic, expects the
// word list already loaded. For a caller that derives many in a row,
// KRV-99's Argon2id working memory kept between them (see deriveKRV99Mnemonic).
Result<SecretBuffer> deriveMnemonic(Mode mode, std::string_view secret, std::string_view passphrase,
                                    std::int32_t wordCount, std::int32_t stretchFactor,
                                    const EngineSettings& settings = {}, Argon2idMemory* memory = nullptr);
// The same, a KRV-99 derivation stopped (error kind interrupted) by `stop`
// turning true instead of by an interrupt.
Result<SecretBuffer> deriveMnemonic(Mode mode, std::string_view secret, std::string_view passphrase,
                                    std::int32_t wordCount, std::int32_t stretchFactor,
                                    const EngineSettings& settings, const std::atomic<bool>& stop,
                                    Argon2idMemory* memory = nullptr);

// The line to say before KRV-99 derivations when Argon2id's working memory
// cannot be locked (RLIMIT_MEMLOCK too low) and swap is on: that memory's
// last state gives the words without the secret. Empty otherwise. The
// checks come as arguments for tests; the program passes none.
std::string unlockedMemoryWarning(bool lockAllowed, bool swapOn);
std::string unlockedMemoryWarning();

}  // namespace krv99
