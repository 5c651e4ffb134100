// The offline page's engine: Argon2id and BLAKE2b from the argon2/ library's
// single-threaded core, compiled for WebAssembly with its SIMD128 kernel,
// behind a C interface the page's worker calls.
//
// The module owns all the memory it reads and writes: the worker copies the
// inputs into the exchange buffer, calls, reads the result back out of it
// and then calls krv99_wipe, which zeroes the exchange buffer and the
// working memory. Linear memory can only grow, so the working memory stays
// reserved between derivations, all zeros.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>

#include "argon2/blake2b.h"
#include "argon2/block.h"
#include "argon2/core.h"
#include "base/secure_wipe.h"

#define KRV99_EXPORT(name) extern "C" __attribute__((export_name(#name), visibility("default")))

namespace {

// Inputs above this size are refused; secrets and salts are far smaller.
constexpr std::size_t kMaxExchange = std::size_t{1} << 20;

std::uint8_t* exchange = nullptr;
std::size_t exchangeSize = 0;

krv99::argon2::Block* memory = nullptr;
std::size_t memoryBlocks = 0;

// Overwrites the part of the stack below the caller where the kernels and
// BLAKE2b kept copies of blocks (the module's stack is 128 KiB of linear
// memory, see CMakeLists.txt).
__attribute__((noinline)) void scrubStack() {
  std::uint8_t scratch[64 * 1024];
  krv99::secureWipe(scratch, sizeof scratch);
}

}  // namespace

// Result codes of krv99_argon2id, read by the worker.
enum : std::int32_t {
  kOk = 0,
  kBadParams = 1,
  kNoMemory = 2,
  kTooLong = 3,
};

// A buffer of at least `size` bytes, or null. Any earlier content is wiped.
KRV99_EXPORT(krv99_exchange) std::uint8_t* krv99_exchange(std::uint32_t size) {
  if (size > kMaxExchange) return nullptr;
  if (size <= exchangeSize) return exchange;
  if (exchange != nullptr) {
    krv99::secureWipe(exchange, exchangeSize);
    std::free(exchange);
  }
  exchangeSize = 0;
  exchange = static_cast<std::uint8_t*>(std::malloc(size));
  if (exchange != nullptr) exchangeSize = size;
  return exchange;
}

// Argon2id over the exchange buffer: password, salt, secret value and
// associated data in, one after the other, the tagLength-byte tag out at its
// start.
KRV99_EXPORT(krv99_argon2id)
std::int32_t krv99_argon2id(std::uint32_t passwordLength, std::uint32_t saltLength, std::uint32_t secretLength,
                            std::uint32_t adLength, std::uint32_t passes, std::uint32_t memoryKiB, std::uint32_t lanes,
                            std::uint32_t tagLength) {
  const std::size_t in = std::size_t{passwordLength} + saltLength + secretLength + adLength;
  if (exchange == nullptr || in > exchangeSize || tagLength > exchangeSize) return kTooLong;
  const std::uint8_t* at = exchange;
  const auto next = [&at](std::uint32_t length) {
    const std::span<const std::uint8_t> part(at, length);
    at += length;
    return part;
  };
  const krv99::argon2::Inputs inputs{next(passwordLength), next(saltLength), next(secretLength), next(adLength)};
  const krv99::Argon2idParams params{passes, memoryKiB, lanes, tagLength};
  if (!krv99::argon2::checkParams(inputs, params)) return kBadParams;
  const std::size_t blocks = krv99::argon2::geometryOf(params).totalBlocks;
  if (blocks > memoryBlocks) {
    if (memory != nullptr) std::free(memory);
    memoryBlocks = 0;
    memory = static_cast<krv99::argon2::Block*>(std::aligned_alloc(64, blocks * krv99::argon2::kBlockBytes));
    if (memory == nullptr) return kNoMemory;
    memoryBlocks = blocks;
  }
  // The inputs are read (into H0) before the tag is written over them.
  const auto done = krv99::argon2::hashOnCallingThread(inputs, params, krv99::Argon2Kernel::kAuto,
                                                       std::span(memory, memoryBlocks), std::span(exchange, tagLength));
  return done ? kOk : kBadParams;
}

// BLAKE2b of the first inputLength bytes of the exchange buffer; the
// digestLength-byte (1 to 64) digest replaces them at its start.
KRV99_EXPORT(krv99_blake2b) std::int32_t krv99_blake2b(std::uint32_t inputLength, std::uint32_t digestLength) {
  if (exchange == nullptr || inputLength > exchangeSize || digestLength < 1 || digestLength > 64) return kBadParams;
  std::uint8_t digest[64];
  krv99::argon2::blake2b(std::span<const std::uint8_t>(exchange, inputLength), std::span(digest, digestLength));
  for (std::uint32_t i = 0; i < digestLength; ++i) exchange[i] = digest[i];
  krv99::secureWipe(digest, sizeof digest);
  return kOk;
}

// Zeroes the exchange buffer, the whole working memory and the used stack.
KRV99_EXPORT(krv99_wipe) void krv99_wipe() {
  if (exchange != nullptr) krv99::secureWipe(exchange, exchangeSize);
  if (memory != nullptr) krv99::secureWipe(memory, memoryBlocks * krv99::argon2::kBlockBytes);
  scrubStack();
}
