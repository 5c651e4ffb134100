// Argon2id (RFC 9106, version 0x13), our own implementation: the compression
// runs with AVX-512 or AVX2 where the CPU has them, the lanes are filled by
// one thread per core, and the working memory is huge-page backed. The
// pieces it runs, and a hash on the calling thread alone, are in core.h.
//
// The working memory (memoryKiB KiB) is mapped for this call alone, kept out
// of core dumps, locked in memory (out of swap) where RLIMIT_MEMLOCK allows,
// and overwritten with zeros before it is unmapped; a caller
// that hashes many times can lend the call an Argon2idMemory to keep it
// mapped from one hash to the next instead. When it cannot be had, the call
// fails with an error; it never aborts the process.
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
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "argon2/core.h"
#include "base/error.h"
#include "base/secret_buffer.h"

namespace krv99 {

// Working memory kept from one hash to the next, for a caller that runs many
// in a row (validate's 10,000): mapping and faulting in 256 MiB of fresh
// pages costs the kernel about a tenth of such a hash, every time. Each hash
// still overwrites every block it used with zeros before it returns, so no
// byte of one is left for the next or lies in memory between them; the
// mapping itself goes with the object. A hash that needs more than the
// object holds maps a larger one into it. Lending one object to two hashes
// at once is safe but gains nothing: the second maps memory of its own.
class Argon2idMemory {
 public:
  Argon2idMemory() = default;
  ~Argon2idMemory();
  Argon2idMemory(const Argon2idMemory&) = delete;
  Argon2idMemory& operator=(const Argon2idMemory&) = delete;

  // The blocks held now (none before the first hash), for tests: all zeros
  // between hashes.
  std::size_t size() const { return bytes_; }
  const void* data() const { return blocks_; }

 private:
  friend class Argon2idMemoryLease;
  void* base_ = nullptr;  // the mapping, of mapped_ bytes
  std::size_t mapped_ = 0;
  void* blocks_ = nullptr;  // huge-page aligned, bytes_ long
  std::size_t bytes_ = 0;
  std::atomic<bool> inUse_{false};
};

struct Argon2idOptions {
  Argon2Kernel kernel = Argon2Kernel::kAuto;
  // Worker threads, counting the calling one; 0 means one per core that no
  // other such call of this process holds, at least one. Never more than
  // the lanes.
  unsigned threads = 0;
  // Read once before the work and once per segment; the call stops when it
  // reads true. None: the call runs to the end.
  const std::atomic<bool>* stop = nullptr;
  // Working memory to use and keep after the call; none: mapped for the call.
  Argon2idMemory* memory = nullptr;
};

// The tagLength-byte tag. `secret` (K) and `ad` (X) may be empty, and so may
// the password and the salt; every input is at most 2^32 - 1 bytes.
// Asking for a kernel the CPU lacks is an error.
Result<SecretBuffer> argon2idHash(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                  std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                                  const Argon2idParams& params, const Argon2idOptions& options = {});

}  // namespace krv99
