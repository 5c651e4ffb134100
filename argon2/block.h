// Internal to the Argon2 library: the fixed numbers, the 1 KiB memory block,
// the order in which its 128 words are kept in memory, and the per-segment
// work handed to a compression kernel.
//
// Storage order. The compression function works on the block as an 8x8
// matrix of 16-byte registers: first on its rows, then on its columns. The
// blocks live in memory in an order chosen so that both steps find the four
// operands of every quarter-round already side by side, without shuffling
// words between registers: for row pair (2i, 2i+1) and quarter k (row words
// 4k..4k+3), eight consecutive words hold row 2i's quarter then row 2i+1's.
// Word 0 (the data-dependent addressing word) stays at offset 0. Only the
// first two blocks of each lane (written from H'), the final blocks (read for
// the tag) and the address blocks of data-independent addressing ever need
// the standard order; all XORs are order-blind. Every kernel uses this order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krv99::argon2 {

inline constexpr std::size_t kBlockWords = 128;
inline constexpr std::size_t kBlockBytes = 1024;

// The algorithm's fixed numbers: its version, its type (id), the slices of a
// pass, and the input ranges.
inline constexpr std::uint32_t kVersion = 0x13;
inline constexpr std::uint32_t kArgon2idType = 2;
inline constexpr std::uint32_t kSyncPoints = 4;
inline constexpr std::uint32_t kMaxLanes = 0xFFFFFF;
inline constexpr std::size_t kMaxInput = 0xFFFFFFFFu;

struct alignas(64) Block {
  std::uint64_t v[kBlockWords];
};

// Position in storage order of standard word w (row w/16, column w%16).
// Static: each translation unit, whatever its instruction set, keeps its own.
static constexpr std::size_t storageIndex(std::size_t w) {
  const std::size_t row = w / 16;
  const std::size_t col = w % 16;
  return 32 * (row / 2) + 8 * (col / 4) + 4 * (row % 2) + col % 4;
}

// The shape of one hash's memory.
struct Geometry {
  std::uint32_t passes;         // t
  std::uint32_t lanes;          // p
  std::uint32_t laneBlocks;     // q = m' / p
  std::uint32_t segmentBlocks;  // q / 4
  std::uint32_t totalBlocks;    // m'
};

// One slice's segments of a contiguous range of lanes, filled by one thread.
struct SegmentTask {
  Block* memory;  // lane l's block j is memory[l * laneBlocks + j]
  const Geometry* geometry;
  std::uint32_t pass;
  std::uint32_t slice;
  std::uint32_t firstLane;
  std::uint32_t laneCount;
};

using SegmentFiller = void (*)(const SegmentTask&);

// Kernels; each fills the task's segments in storage order. The AVX2 and
// AVX-512 ones run only on CPUs with those features (checked by the caller).
void fillSegmentsPortable(const SegmentTask& task);
void fillSegmentsAvx2(const SegmentTask& task);
void fillSegmentsAvx512(const SegmentTask& task);
// WebAssembly SIMD128; only in the offline page's engine.
void fillSegmentsSimd128(const SegmentTask& task);

}  // namespace krv99::argon2
