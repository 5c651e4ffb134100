#include "derivation/engine.h"

#include "base/interrupt.h"
#include "base/settings.h"
#include "derivation/bip39.h"
#include "derivation/krv99.h"

namespace krv99 {

Result<SecretBuffer> deriveMnemonic(Mode mode, std::string_view secret, std::string_view passphrase,
                                    std::int32_t wordCount, std::int32_t stretchFactor) {
  return deriveMnemonic(mode, secret, passphrase, wordCount, stretchFactor, applicationSalt);
}

Result<SecretBuffer> deriveMnemonic(Mode mode, std::string_view secret, std::string_view passphrase,
                                    std::int32_t wordCount, std::int32_t stretchFactor,
                                    std::string_view appSalt, Argon2idMemory* memory) {
  return deriveMnemonic(mode, secret, passphrase, wordCount, stretchFactor, appSalt, interruptFlag, memory);
}

Result<SecretBuffer> deriveMnemonic(Mode mode, std::string_view secret, std::string_view passphrase,
                                    std::int32_t wordCount, std::int32_t stretchFactor,
                                    std::string_view appSalt, const std::atomic<bool>& stop, Argon2idMemory* memory) {
  switch (mode) {
    case Mode::krv99:
      return deriveKRV99Mnemonic(secret, passphrase, wordCount, stretchFactor, appSalt, stop, memory);
    case Mode::bip39:
      return deriveBIP39Mnemonic(secret, passphrase, wordCount);
  }
  return fail("unknown mode", ErrorKind::invalidInput);
}

}  // namespace krv99
