#include "derivation/argon2.h"

#include <argon2.h>
#include <sys/mman.h>

#include <algorithm>
#include <thread>

#include "base/strprintf.h"

namespace krv99 {
namespace {

// Fresh anonymous pages: never a recycled heap block that could still hold
// somebody else's bytes, and returned to the system (after the wipe) as soon
// as the call ends. Huge pages cut the TLB misses of the random block reads.
int allocateWorkingMemory(std::uint8_t** memory, std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    *memory = nullptr;
    return ARGON2_MEMORY_ALLOCATION_ERROR;
  }
  (void)madvise(p, bytes, MADV_HUGEPAGE);
  (void)madvise(p, bytes, MADV_DONTDUMP);
  *memory = static_cast<std::uint8_t*>(p);
  return ARGON2_OK;
}

void freeWorkingMemory(std::uint8_t* memory, std::size_t bytes) {
  if (memory == nullptr) return;
  secureWipe(memory, bytes);
  (void)munmap(memory, bytes);
}

// libargon2 takes non-const pointers but only reads the inputs when no
// ARGON2_FLAG_CLEAR_* flag is set (we set none).
std::uint8_t* in(std::span<const std::uint8_t> bytes) {
  return bytes.empty() ? nullptr : const_cast<std::uint8_t*>(bytes.data());
}

std::uint32_t in32(std::size_t size) { return static_cast<std::uint32_t>(size); }

}  // namespace

Result<SecretBuffer> argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                              std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                              const Argon2Params& params) {
  constexpr std::size_t kMaxInput = 0xFFFFFFFFu;
  if (password.size() > kMaxInput || salt.size() > kMaxInput || secret.size() > kMaxInput ||
      ad.size() > kMaxInput) {
    return fail("argon2id: input too long");
  }
  SecretBuffer tag(params.tagLength);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

  argon2_context ctx{};
  ctx.out = tag.data();
  ctx.outlen = params.tagLength;
  ctx.pwd = in(password);
  ctx.pwdlen = in32(password.size());
  ctx.salt = in(salt);
  ctx.saltlen = in32(salt.size());
  ctx.secret = in(secret);
  ctx.secretlen = in32(secret.size());
  ctx.ad = in(ad);
  ctx.adlen = in32(ad.size());
  ctx.t_cost = params.passes;
  ctx.m_cost = params.memoryKiB;
  ctx.lanes = params.lanes;
  ctx.threads = std::clamp(params.lanes, 1u, cores);
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = allocateWorkingMemory;
  ctx.free_cbk = freeWorkingMemory;
  ctx.flags = ARGON2_DEFAULT_FLAGS;

  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) {
    return fail(strprintf("argon2id: cannot allocate %u KiB of working memory", params.memoryKiB));
  }
  if (rc != ARGON2_OK) return fail(strprintf("argon2id: %s", argon2_error_message(rc)));
  return tag;
}

}  // namespace krv99
