// Argon2id (RFC 9106, version 0x13), our own implementation: the compression
// runs with AVX-512 or AVX2 where the CPU has them, the lanes are filled by
// one thread per core, and the working memory is huge-page backed. The
// pieces it runs, and a hash on the calling thread alone, are in core.h.
//
// The working memory (memoryKiB KiB) is mapped for this call alone, kept out
// of core dumps, and overwritten with zeros before it is unmapped. When it
// cannot be had, the call fails with an error; it never aborts the process.
// The call also ends early with the error "interrupted" (kind
// ErrorKind::interrupted) once the caller's stop flag (options.stop) turns
// true; it polls the flag once per segment.
//
// The tag depends only on the inputs and params: not on the kernel, the
// number of threads or the order in which they finish.
//
// Misuse to avoid: the tag is as secret as the password. Keep it in the
// returned SecretBuffer; do not copy it out.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "argon2/core.h"
#include "base/error.h"
#include "base/secret_buffer.h"

namespace krv99 {

struct Argon2idOptions {
  Argon2Kernel kernel = Argon2Kernel::kAuto;
  // Worker threads, counting the calling one; 0 means one per core that no
  // other such call of this process holds, at least one. Never more than
  // the lanes.
  unsigned threads = 0;
  // Read once before the work and once per segment; the call stops when it
  // reads true. None: the call runs to the end.
  const std::atomic<bool>* stop = nullptr;
};

// The tagLength-byte tag. `secret` (K) and `ad` (X) may be empty, and so may
// the password and the salt; every input is at most 2^32 - 1 bytes.
// Asking for a kernel the CPU lacks is an error.
Result<SecretBuffer> argon2idHash(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                  std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                                  const Argon2idParams& params, const Argon2idOptions& options = {});

}  // namespace krv99
