/*
 * Computes an Argon2id tag on the calling thread. H0 is a 64-byte BLAKE2b of the parameters,
 * followed by each input with its length prefixed. blake2bLong expands H0 into the first two
 * blocks of every lane. The build's kernel then fills every slice of every pass across all lanes.
 * The lanes' last blocks are XORed together and hashed into the tag. Blocks move between
 * little-endian bytes and the kernel's word order through storageIndex.
 */
#include "offline/wasm/single_thread.h"

#include "argon2/blake2b.h"
#include "base/secret_buffer.h"

namespace krv99::argon2 {
namespace {

constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kArgon2idType = 2;
constexpr std::uint32_t kSlices = 4;

// Writes v little-endian into buf and returns a view of buf, so buf must outlive every use of the
// span.
std::span<const std::uint8_t> le32(std::uint8_t (&buf)[4], std::uint32_t v) {
  for (int i = 0; i < 4; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return buf;
}

void storeCanonical(const std::uint8_t* bytes, Block& b) {
  for (std::size_t w = 0; w < kBlockWords; ++w) {
    std::uint64_t v = 0;
    // Builds each 64-bit word from eight little-endian bytes, highest byte first, and stores it at
    // the slot storageIndex gives that word.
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

// The kernel this module was built with.
void fillSegments(const SegmentTask& task) {
#if defined(KRV99_WASM_SIMD128)
  fillSegmentsSimd128(task);
#else
  fillSegmentsPortable(task);
#endif
}

}  // namespace

bool validParams(const Params& p) {
  return p.tagLength >= 4 && p.memoryKiB >= 8 && p.lanes >= 1 && p.lanes <= 0xFFFFFF && p.memoryKiB / 8 >= p.lanes &&
         p.passes >= 1;
}

std::size_t memoryBlocks(const Params& p) {
  // Rounds down to whole segments: memoryKiB 100 with 3 lanes gives 100 / 12 = 8 blocks per
  // segment, so 8 × 4 × 3 = 96 blocks.
  return std::size_t{p.memoryKiB / (kSlices * p.lanes)} * kSlices * p.lanes;
}

void hashSingleThread(const Inputs& inputs, const Params& params, Block* memory, std::span<std::uint8_t> tag) {
  // Must agree with memoryBlocks so that the geometry never reaches past the memory the caller
  // sized with it.
  const std::uint32_t segment = params.memoryKiB / (kSlices * params.lanes);
  const Geometry geo{params.passes, params.lanes, segment * kSlices, segment, segment * kSlices * params.lanes};

  std::uint8_t h0[64];
  {
    // All inputs are consumed here, before anything is written to tag, so inputs that share memory
    // with the tag are still intact when read.
    Blake2b h(64);
    for (std::uint32_t v : {params.lanes, params.tagLength, params.memoryKiB, params.passes, kVersion, kArgon2idType}) {
      h.updateLe32(v);
    }
    for (auto input : {inputs.password, inputs.salt, inputs.secret, inputs.ad}) {
      h.updateLe32(static_cast<std::uint32_t>(input.size()));
      h.update(input);
    }
    h.finish(h0);
  }

  std::uint8_t bytes[kBlockBytes];
  for (std::uint32_t lane = 0; lane < geo.lanes; ++lane) {
    for (std::uint32_t j = 0; j < 2; ++j) {
      std::uint8_t jb[4];
      std::uint8_t lb[4];
      const std::span<const std::uint8_t> parts[] = {std::span(h0, 64), le32(jb, j), le32(lb, lane)};
      blake2bLong(parts, bytes);
      storeCanonical(bytes, memory[static_cast<std::size_t>(lane) * geo.laneBlocks + j]);
    }
  }
  secureWipe(h0, sizeof h0);

  for (std::uint32_t pass = 0; pass < geo.passes; ++pass) {
    // Slices run in order within each pass, each call covering every lane.
    for (std::uint32_t slice = 0; slice < kSlices; ++slice) {
      fillSegments(SegmentTask{memory, &geo, pass, slice, 0, geo.lanes});
    }
  }

  // The last blocks of the lanes, XORed into the first lane's.
  Block& final = memory[geo.laneBlocks - 1];
  // Accumulates in place into lane 0's last block; with a single lane the loop does nothing and
  // that block alone is hashed.
  for (std::uint32_t l = 1; l < geo.lanes; ++l) {
    const Block& last = memory[static_cast<std::size_t>(l) * geo.laneBlocks + geo.laneBlocks - 1];
    for (std::size_t i = 0; i < kBlockWords; ++i) final.v[i] ^= last.v[i];
  }
  loadCanonical(final, bytes);
  const std::span<const std::uint8_t> parts[] = {std::span<const std::uint8_t>(bytes, kBlockBytes)};
  blake2bLong(parts, tag);
  secureWipe(bytes, sizeof bytes);
}

}  // namespace krv99::argon2
