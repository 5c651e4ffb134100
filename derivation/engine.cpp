/*
 * Routes a derivation to the KRV-99 or the BIP-39 engine by its mode, and builds the swap warning
 * from a memory-lock check and a swap check. The settings give KRV-99 its application salt and
 * BIP-39 its diagnostic sink.
 */
#include "derivation/engine.h"

#include "base/interrupt.h"
#include "base/system.h"

namespace krv99 {

Result<SecretBuffer> deriveMnemonic(Mode mode, std::string_view secret, std::string_view passphrase,
                                    std::int32_t wordCount, std::int32_t stretchFactor,
                                    const EngineSettings& settings, Argon2idMemory* memory) {
  // The interrupt-driven overload is this one, with the process's interruptFlag as the stop flag.
  return deriveMnemonic(mode, secret, passphrase, wordCount, stretchFactor, settings, interruptFlag, memory);
}

Result<SecretBuffer> deriveMnemonic(Mode mode, std::string_view secret, std::string_view passphrase,
                                    std::int32_t wordCount, std::int32_t stretchFactor,
                                    const EngineSettings& settings, const std::atomic<bool>& stop,
                                    Argon2idMemory* memory) {
  switch (mode) {
    case Mode::krv99:
      return deriveKRV99Mnemonic(secret, passphrase, wordCount, stretchFactor, settings.applicationSalt, stop,
                                 memory);
    case Mode::bip39:
      // BIP-39 takes only the debug sink: it uses neither the stretch factor, the application
      // salt, the stop flag nor the memory.
      return deriveBIP39Mnemonic(secret, passphrase, wordCount, settings.debug);
  }
  // Reached only for a Mode value outside the enumerators, such as one cast from an integer.
  return fail("unknown mode", ErrorKind::invalidInput);
}

std::string unlockedMemoryWarning(bool lockAllowed, bool swapOn) {
  if (lockAllowed || !swapOn) return {};
  return "⚠️  Swap is on and Argon2id's 256 MiB cannot be locked in memory (ulimit -l is too low): its state, which "
         "gives the words, may be written to swap";
}

std::string unlockedMemoryWarning() {
  // 262144 KiB times 1024 is 268435456 bytes, multiplied in 64 bits. The lock check is asked about
  // exactly the memory that KRV-99's Argon2id uses.
  constexpr std::uint64_t bytes = std::uint64_t{kKRV99KeyParams.memoryKiB} * 1024;
  return unlockedMemoryWarning(memoryLockAllowed(bytes), swapEnabled());
}

}  // namespace krv99
