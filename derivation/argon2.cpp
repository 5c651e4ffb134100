#include "derivation/argon2.h"

#include "argon2/argon2id.h"

namespace krv99 {

Result<SecretBuffer> argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                              std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                              const Argon2Params& params) {
  // RFC 9106 allows any salt, but this call has always refused salts shorter
  // than 8 bytes (libargon2's floor, which it once wrapped); keep that.
  if (salt.size() < 8) return fail("argon2id: Salt is too short");
  return argon2idHash(password, salt, secret, ad,
                      {params.passes, params.memoryKiB, params.lanes, params.tagLength});
}

}  // namespace krv99
