/*
 * Checks the wiping helpers by loading a nonzero pattern, running the helper, then reading back,
 * so a helper that does nothing fails. ScopedWipe must zero the object or span it guards when its
 * scope ends. secureWipe must zero exactly the range asked for on both its small and large paths.
 * clearVectorRegisters must leave the registers it covers zero.
 */
#include "base/wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/secret_buffer.h"

namespace krv99 {
namespace {

// Checks every byte in the range, so a size of zero counts as all zero.
bool allZero(const void* p, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(p);
  return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

// The guard runs on every way out of its scope, an early return included.
std::array<std::uint8_t, 48> secretsLeftBy(bool returnEarly) {
  // The array lives outside the lambda so it can be read after the guard's scope has ended; the
  // lambda supplies that scope and its own early return.
  std::array<std::uint8_t, 48> outer{};
  [&] {
    std::array<std::uint8_t, 48>& bytes = outer;
    const ScopedWipe wipe(bytes);
    // 0xA5 is nonzero, so only the guard can leave these bytes zero; on the full path byte 0
    // becomes 0x5A and must be wiped too.
    bytes.fill(0xA5);
    if (returnEarly) return;
    bytes[0] = 0x5A;
  }();
  return outer;
}

TEST(ScopedWipe, WipesOnEveryExit) {
  for (const bool early : {true, false}) {
    const auto left = secretsLeftBy(early);
    EXPECT_TRUE(allZero(left.data(), left.size())) << "early return: " << early;
  }
  struct Pair {
    std::uint64_t a, b;
  } pair{~0ull, ~0ull};
  { const ScopedWipe wipe(pair); }
  EXPECT_TRUE(allZero(&pair, sizeof pair));
  std::uint8_t raw[5] = {1, 2, 3, 4, 5};
  { const ScopedWipe wipe(std::as_writable_bytes(std::span(raw)).subspan(1, 3)); }
  EXPECT_EQ(raw[0], 1);
  EXPECT_TRUE(allZero(raw + 1, 3));
  EXPECT_EQ(raw[4], 5);
}

// Large buffers take another path (cache-bypassing stores over the 64-byte
// lines, ordinary ones for the ragged ends): every byte asked for is zeroed,
// whatever the alignment, and not one byte beside it.
TEST(SecureWipe, ZeroesExactlyTheRangeAtAnySizeAndAlignment) {
  constexpr std::size_t kGuard = 128;
  // The largest case ends at most 63 + 128 + 63 + kStreamingWipeMin + 65 bytes in, which leaves at
  // least 193 bytes of 0xA5 after it.
  std::vector<std::uint8_t> storage(kStreamingWipeMin + 4 * kGuard);
  const auto misalign = reinterpret_cast<std::uintptr_t>(storage.data()) % 64;
  // Rounds up to the next 64-byte boundary: a start at 40 mod 64 skips 24 bytes, and an aligned
  // start skips none.
  std::uint8_t* const lineStart = storage.data() + (misalign == 0 ? 0 : 64 - misalign);
  // These sizes straddle kStreamingWipeMin so that both paths run, and the +65 case leaves a
  // ragged tail past a whole line.
  const std::size_t sizes[] = {1, 63, 4096, kStreamingWipeMin - 1, kStreamingWipeMin, kStreamingWipeMin + 65};
  // Offsets 0, 1 and 63 put the start on a line boundary, just past one, and just before the next.
  const std::size_t offsets[] = {0, 1, 63};
  for (const std::size_t size : sizes) {
    for (const std::size_t offset : offsets) {
      // Refilled each round so that zeros left by an earlier case cannot hide a byte the current
      // case missed.
      std::fill(storage.begin(), storage.end(), 0xA5);
      std::uint8_t* const begin = lineStart + kGuard + offset;
      secureWipe(begin, size);
      EXPECT_TRUE(allZero(begin, size)) << "size " << size << " offset " << offset;
      const bool before = std::all_of(storage.data(), begin, [](std::uint8_t b) { return b == 0xA5; });
      const bool after =
          std::all_of(begin + size, storage.data() + storage.size(), [](std::uint8_t b) { return b == 0xA5; });
      EXPECT_TRUE(before && after) << "size " << size << " offset " << offset << ": a byte outside was changed";
    }
  }
}

// Every vector register the function covers holds a pattern before the call
// and zero after it. The dump array is filled before the pattern is loaded,
// so that nothing the compiler emits between the steps can zero a register.
TEST(ClearVectorRegisters, ZeroesTheRegistersItCovers) {
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
  constexpr std::size_t kRegisters = 16;  // xmm0-xmm15, every x86-64 processor's
#else
  constexpr std::size_t kRegisters = 32;  // v0-v31
#endif
  // One 16-byte slot per register, in register order, so register r lands at offset 16 * r.
  alignas(64) std::array<std::uint8_t, kRegisters * 16> dump{};
  // A nonzero fill means a store that never happens leaves 0x5A behind, not a false zero.
  dump.fill(0x5A);
  std::uint8_t* at = dump.data();
#if defined(__x86_64__)
#define KRV99_ALL_XMM "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
                      "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
  // Comparing a register with itself sets every byte to 0xFF; the clobber list tells the compiler
  // these registers change.
  asm volatile(
      "pcmpeqb %%xmm0, %%xmm0\n pcmpeqb %%xmm1, %%xmm1\n pcmpeqb %%xmm2, %%xmm2\n pcmpeqb %%xmm3, %%xmm3\n"
      "pcmpeqb %%xmm4, %%xmm4\n pcmpeqb %%xmm5, %%xmm5\n pcmpeqb %%xmm6, %%xmm6\n pcmpeqb %%xmm7, %%xmm7\n"
      "pcmpeqb %%xmm8, %%xmm8\n pcmpeqb %%xmm9, %%xmm9\n pcmpeqb %%xmm10, %%xmm10\n pcmpeqb %%xmm11, %%xmm11\n"
      "pcmpeqb %%xmm12, %%xmm12\n pcmpeqb %%xmm13, %%xmm13\n pcmpeqb %%xmm14, %%xmm14\n pcmpeqb %%xmm15, %%xmm15" ::
          : KRV99_ALL_XMM);
  clearVectorRegisters();
  // The "memory" clobber stops the compiler from assuming dump is unchanged by the stores.
  asm volatile(
      "movdqu %%xmm0, 0(%0)\n movdqu %%xmm1, 16(%0)\n movdqu %%xmm2, 32(%0)\n movdqu %%xmm3, 48(%0)\n"
      "movdqu %%xmm4, 64(%0)\n movdqu %%xmm5, 80(%0)\n movdqu %%xmm6, 96(%0)\n movdqu %%xmm7, 112(%0)\n"
      "movdqu %%xmm8, 128(%0)\n movdqu %%xmm9, 144(%0)\n movdqu %%xmm10, 160(%0)\n movdqu %%xmm11, 176(%0)\n"
      "movdqu %%xmm12, 192(%0)\n movdqu %%xmm13, 208(%0)\n movdqu %%xmm14, 224(%0)\n movdqu %%xmm15, 240(%0)"
      :
      : "r"(at)
      : "memory");
#undef KRV99_ALL_XMM
#else
#define KRV99_ALL_V "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14", \
                    "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28",  \
                    "v29", "v30", "v31"
  asm volatile(
      "movi v0.16b, #0xa5\n movi v1.16b, #0xa5\n movi v2.16b, #0xa5\n movi v3.16b, #0xa5\n"
      "movi v4.16b, #0xa5\n movi v5.16b, #0xa5\n movi v6.16b, #0xa5\n movi v7.16b, #0xa5\n"
      "movi v8.16b, #0xa5\n movi v9.16b, #0xa5\n movi v10.16b, #0xa5\n movi v11.16b, #0xa5\n"
      "movi v12.16b, #0xa5\n movi v13.16b, #0xa5\n movi v14.16b, #0xa5\n movi v15.16b, #0xa5\n"
      "movi v16.16b, #0xa5\n movi v17.16b, #0xa5\n movi v18.16b, #0xa5\n movi v19.16b, #0xa5\n"
      "movi v20.16b, #0xa5\n movi v21.16b, #0xa5\n movi v22.16b, #0xa5\n movi v23.16b, #0xa5\n"
      "movi v24.16b, #0xa5\n movi v25.16b, #0xa5\n movi v26.16b, #0xa5\n movi v27.16b, #0xa5\n"
      "movi v28.16b, #0xa5\n movi v29.16b, #0xa5\n movi v30.16b, #0xa5\n movi v31.16b, #0xa5" ::
          : KRV99_ALL_V);
  clearVectorRegisters();
  // Each st1 stores four registers, 64 bytes, and advances the pointer, so the pointer is an
  // in-out operand.
  asm volatile(
      "st1 {v0.16b, v1.16b, v2.16b, v3.16b}, [%0], #64\n st1 {v4.16b, v5.16b, v6.16b, v7.16b}, [%0], #64\n"
      "st1 {v8.16b, v9.16b, v10.16b, v11.16b}, [%0], #64\n st1 {v12.16b, v13.16b, v14.16b, v15.16b}, [%0], #64\n"
      "st1 {v16.16b, v17.16b, v18.16b, v19.16b}, [%0], #64\n st1 {v20.16b, v21.16b, v22.16b, v23.16b}, [%0], #64\n"
      "st1 {v24.16b, v25.16b, v26.16b, v27.16b}, [%0], #64\n st1 {v28.16b, v29.16b, v30.16b, v31.16b}, [%0], #64"
      : "+r"(at)
      :
      : "memory");
#undef KRV99_ALL_V
#endif
  for (std::size_t r = 0; r < kRegisters; ++r) {
#if defined(__aarch64__)
    // The lower halves of v8-v15 are the caller's to keep (callee-saved):
    // the function hands them back as they were, its upper halves zeroed.
    if (r >= 8 && r <= 15) {
      // A .16b store writes byte lane 0 first, so the lower 64 bits of register r sit at 16 * r
      // and the upper ones at 16 * r + 8.
      EXPECT_TRUE(allZero(dump.data() + 16 * r + 8, 8)) << "upper half of vector register " << r;
      EXPECT_TRUE(std::all_of(dump.data() + 16 * r, dump.data() + 16 * r + 8, [](std::uint8_t b) { return b == 0xA5; }))
          << "lower half of vector register " << r << " not kept for the caller";
      continue;
    }
#endif
    EXPECT_TRUE(allZero(dump.data() + 16 * r, 16)) << "vector register " << r;
  }
#else
  // Reports the test as skipped rather than as passed where no register check exists.
  GTEST_SKIP() << "no vector register clearing on this processor";
#endif
}

}  // namespace
}  // namespace krv99
