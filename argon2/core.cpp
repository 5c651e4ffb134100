/*
 * Provides the steps of an Argon2id hash around the segment kernels: checking the inputs, shaping
 * the memory, choosing a kernel, hashing H0, writing each lane's first two blocks, XORing the
 * lanes' last blocks and hashing them into the tag. hashOnCallingThread runs them in the order
 * they need: checkParams before geometryOf, which divides by the lanes; the first blocks before
 * any segment; every pass and slice before the final XOR. Blocks change between byte order and
 * storage order only in storeCanonical and loadCanonical.
 */
#include "argon2/core.h"

#include "argon2/blake2b.h"
#include "base/strprintf.h"
#include "base/wipe.h"

namespace krv99 {
namespace argon2 {
namespace {

// On x86 builds asks the CPU; other builds answer from what was compiled in, and kAuto and
// kPortable are always accepted.
bool cpuHas(Argon2Kernel kernel) {
#if defined(KRV99_ARGON2_X86)
  __builtin_cpu_init();
  switch (kernel) {
    case Argon2Kernel::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Argon2Kernel::kAvx512:
      return __builtin_cpu_supports("avx512f");
    case Argon2Kernel::kSimd128:
      return false;
    default:
      return true;
  }
#elif defined(KRV99_ARGON2_SIMD128)
  return kernel == Argon2Kernel::kAuto || kernel == Argon2Kernel::kPortable || kernel == Argon2Kernel::kSimd128;
#else
  return kernel == Argon2Kernel::kAuto || kernel == Argon2Kernel::kPortable;
#endif
}

// The span points into buf, so it is valid only while the caller's array lives.
std::span<const std::uint8_t> le32(std::uint8_t (&buf)[4], std::uint32_t v) {
  for (int i = 0; i < 4; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return buf;
}

// Reads each standard word little-endian and puts it at its storage slot: word 16 (row 1, column
// 0) lands at index 4.
void storeCanonical(const std::uint8_t* bytes, Block& b) {
  for (std::size_t w = 0; w < kBlockWords; ++w) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[8 * w + i];
    b.v[storageIndex(w)] = v;
  }
}

void loadCanonical(const Block& b, std::uint8_t* bytes) {
  for (std::size_t w = 0; w < kBlockWords; ++w) {
    const std::uint64_t v = b.v[storageIndex(w)];
    for (int i = 0; i < 8; ++i) bytes[8 * w + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

}  // namespace

// Each lane needs at least 8 blocks, two per slice: 8 KiB with two lanes fails, as 8 / 8 = 1 < 2.
// With zero lanes the memory test passes and the lanes test catches it.
Status checkParams(const Inputs& in, const Argon2idParams& p) {
  if (in.password.size() > kMaxInput || in.salt.size() > kMaxInput || in.secret.size() > kMaxInput ||
      in.ad.size() > kMaxInput) {
    return fail("argon2id: input too long");
  }
  // libargon2's wording and order, which callers that used it already know.
  if (p.tagLength < 4) return fail("argon2id: Output is too short");
  if (p.memoryKiB < 8 || p.memoryKiB / 8 < p.lanes) return fail("argon2id: Memory cost is too small");
  if (p.passes < 1) return fail("argon2id: Time cost is too small");
  if (p.lanes < 1) return fail("argon2id: Too few lanes");
  if (p.lanes > kMaxLanes) return fail("argon2id: Too many lanes");
  return {};
}

// Rounds the memory down to a multiple of 4 lanes' worth: 1000 KiB on 3 lanes gives segments of 83
// blocks, lanes of 332 and 996 blocks in all, while H0 still hashes 1000.
Geometry geometryOf(const Argon2idParams& params) {
  const std::uint32_t segment = params.memoryKiB / (kSyncPoints * params.lanes);
  return Geometry{params.passes, params.lanes, segment * kSyncPoints, segment, segment * kSyncPoints * params.lanes};
}

// kAuto becomes the best kernel here, so the result is never kAuto.
Result<Argon2Kernel> resolveKernel(Argon2Kernel requested) {
  const Argon2Kernel kernel = requested == Argon2Kernel::kAuto ? argon2BestKernel() : requested;
  if (!cpuHas(kernel)) {
    return fail(strprintf("argon2id: this CPU cannot run the %s kernel", argon2KernelName(kernel).data()));
  }
  return kernel;
}

// Reached only with a kernel resolveKernel accepted; each of those that is not portable has its
// case compiled into this build.
SegmentFiller fillerFor(Argon2Kernel kernel) {
  switch (kernel) {
#if defined(KRV99_ARGON2_X86)
    case Argon2Kernel::kAvx512:
      return fillSegmentsAvx512;
    case Argon2Kernel::kAvx2:
      return fillSegmentsAvx2;
#endif
#if defined(KRV99_ARGON2_SIMD128)
    case Argon2Kernel::kSimd128:
      return fillSegmentsSimd128;
#endif
    default:
      return fillSegmentsPortable;
  }
}

// Each input is hashed after its length, so password "ab" with salt "c" and password "a" with salt
// "bc" give different H0.
void computeH0(const Inputs& in, const Argon2idParams& params, std::uint8_t (&h0)[64]) {
  Blake2b h(64);
  for (std::uint32_t v : {params.lanes, params.tagLength, params.memoryKiB, params.passes, kVersion, kArgon2idType}) {
    h.updateLe32(v);
  }
  for (auto input : {in.password, in.salt, in.secret, in.ad}) {
    h.updateLe32(static_cast<std::uint32_t>(input.size()));
    h.update(input);
  }
  h.finish(h0);
}

// Blocks 0 and 1 of each lane: H'^1024(H0 || LE32(j) || LE32(lane)).
void fillFirstBlocks(const std::uint8_t (&h0)[64], const Geometry& geometry, Block* memory, std::uint32_t firstLane,
                     std::uint32_t laneCount) {
  // One buffer serves every block and is wiped once at the end.
  std::uint8_t bytes[kBlockBytes];
  for (std::uint32_t lane = firstLane; lane < firstLane + laneCount; ++lane) {
    for (std::uint32_t j = 0; j < 2; ++j) {
      std::uint8_t jb[4];
      std::uint8_t lb[4];
      const std::span<const std::uint8_t> parts[] = {h0, le32(jb, j), le32(lb, lane)};
      blake2bLong(parts, bytes);
      storeCanonical(bytes, memory[static_cast<std::size_t>(lane) * geometry.laneBlocks + j]);
    }
  }
  secureWipe(bytes, sizeof bytes);
}

// Works in storage order, as XOR does not care; with one lane the result is just that lane's last
// block.
void xorLastBlocks(const Geometry& g, const Block* memory, Block& final) {
  final = memory[g.laneBlocks - 1];
  for (std::uint32_t l = 1; l < g.lanes; ++l) {
    const Block& last = memory[static_cast<std::size_t>(l) * g.laneBlocks + g.laneBlocks - 1];
    for (std::size_t i = 0; i < kBlockWords; ++i) final.v[i] ^= last.v[i];
  }
}

// H' reads bytes, so the block is put back into standard order first; the copy is wiped on return.
void tagFromFinalBlock(const Block& final, std::span<std::uint8_t> tag) {
  std::uint8_t finalBytes[kBlockBytes];
  const ScopedWipe wipeFinalBytes(finalBytes);
  loadCanonical(final, finalBytes);
  const std::span<const std::uint8_t> parts[] = {finalBytes};
  blake2bLong(parts, tag);
}

// One task covers all lanes and slices run in order, so no barrier is needed. Blocks past
// totalBlocks in memory are neither used nor wiped.
Status hashOnCallingThread(const Inputs& inputs, const Argon2idParams& params, Argon2Kernel kernel,
                           std::span<Block> memory, std::span<std::uint8_t> tag) {
  if (auto ok = checkParams(inputs, params); !ok) return ok;
  const auto resolved = resolveKernel(kernel);
  if (!resolved) return fail(resolved.error());
  if (tag.size() != params.tagLength) return fail("argon2id: the tag buffer does not match the tag length");
  const Geometry g = geometryOf(params);
  if (memory.size() < g.totalBlocks) {
    return fail(strprintf("argon2id: %u KiB of working memory needed, %zu given", g.totalBlocks, memory.size()));
  }

  std::uint8_t h0[64];
  const ScopedWipe wipeH0(h0);
  computeH0(inputs, params, h0);
  fillFirstBlocks(h0, g, memory.data(), 0, g.lanes);
  const SegmentFiller fill = fillerFor(*resolved);
  for (std::uint32_t pass = 0; pass < g.passes; ++pass) {
    for (std::uint32_t slice = 0; slice < kSyncPoints; ++slice) {
      fill(SegmentTask{memory.data(), &g, pass, slice, 0, g.lanes});
    }
  }
  Block final;
  const ScopedWipe wipeFinal(final);
  xorLastBlocks(g, memory.data(), final);
  // The working memory is cleared before the tag is computed; only final still holds what the tag
  // depends on.
  secureWipe(memory.data(), static_cast<std::size_t>(g.totalBlocks) * kBlockBytes);
  tagFromFinalBlock(final, tag);
  return {};
}

}  // namespace argon2

bool argon2KernelAvailable(Argon2Kernel kernel) { return argon2::cpuHas(kernel); }

// kSimd128 is accepted only in the SIMD128 build, so on x86 the choice starts at AVX-512.
Argon2Kernel argon2BestKernel() {
  if (argon2::cpuHas(Argon2Kernel::kSimd128)) return Argon2Kernel::kSimd128;
  if (argon2::cpuHas(Argon2Kernel::kAvx512)) return Argon2Kernel::kAvx512;
  if (argon2::cpuHas(Argon2Kernel::kAvx2)) return Argon2Kernel::kAvx2;
  return Argon2Kernel::kPortable;
}

std::string_view argon2KernelName(Argon2Kernel kernel) {
  switch (kernel) {
    case Argon2Kernel::kPortable:
      return "portable";
    case Argon2Kernel::kAvx2:
      return "avx2";
    case Argon2Kernel::kAvx512:
      return "avx512";
    case Argon2Kernel::kSimd128:
      return "simd128";
    default:
      // The default also covers kAuto and any value outside the named ones.
      return "auto";
  }
}

}  // namespace krv99
