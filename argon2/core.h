// Argon2id (RFC 9106, version 0x13) on the calling thread alone: the
// parameter checks, H0, the first blocks of each lane, the passes over a
// working memory the caller gives, and the tag from the final block.
//
// This part starts no thread, maps no memory and waits at no barrier, so it
// builds for a target that has none of them (WebAssembly); the threaded,
// huge-page backed hash in argon2id.h is built from the same pieces. Both
// give the same tag for the same inputs and parameters, whatever the kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "argon2/block.h"
#include "base/error.h"

namespace krv99 {

struct Argon2idParams {
  std::uint32_t passes;     // t, at least 1
  std::uint32_t memoryKiB;  // m, at least 8 x lanes
  std::uint32_t lanes;      // p, 1 to 2^24 - 1
  std::uint32_t tagLength;  // bytes, at least 4
};

// Which compression code runs. kAuto takes the best the CPU offers; the
// others exist for tests and benchmarks, which must cover every path.
// kSimd128 exists only in a WebAssembly build with SIMD128 (the offline
// page's engine), where it is the best.
enum class Argon2Kernel { kAuto, kPortable, kAvx2, kAvx512, kSimd128 };

// Whether this build and this CPU can run `kernel` (kAuto and kPortable: always).
bool argon2KernelAvailable(Argon2Kernel kernel);
// The kernel kAuto stands for on this CPU.
Argon2Kernel argon2BestKernel();
// "auto", "portable", "avx2", "avx512" or "simd128".
std::string_view argon2KernelName(Argon2Kernel kernel);

namespace argon2 {

// The hash's inputs: P, S, K and X. Any of them may be empty.
struct Inputs {
  std::span<const std::uint8_t> password;
  std::span<const std::uint8_t> salt;
  std::span<const std::uint8_t> secret;
  std::span<const std::uint8_t> ad;
};

// Inputs and parameters inside the ranges Argon2id defines, with
// libargon2's messages for those outside.
Status checkParams(const Inputs& inputs, const Argon2idParams& params);

// The memory's shape for checked parameters: the size rounds down to a
// multiple of 4 x lanes blocks.
Geometry geometryOf(const Argon2idParams& params);

// The kernel that runs for `requested` (kAuto: the best one), or an error
// when this CPU lacks it.
Result<Argon2Kernel> resolveKernel(Argon2Kernel requested);
// The segment filler of an available kernel other than kAuto.
SegmentFiller fillerFor(Argon2Kernel kernel);

// H0: H^64 of the parameters and the inputs, each input preceded by its length.
void computeH0(const Inputs& inputs, const Argon2idParams& params, std::uint8_t (&h0)[64]);

// Blocks 0 and 1 of lanes firstLane .. firstLane + laneCount - 1.
void fillFirstBlocks(const std::uint8_t (&h0)[64], const Geometry& geometry, Block* memory, std::uint32_t firstLane,
                     std::uint32_t laneCount);

// The final block: the XOR of every lane's last block.
void xorLastBlocks(const Geometry& geometry, const Block* memory, Block& final);

// The tag, H'^tag.size() of the final block.
void tagFromFinalBlock(const Block& final, std::span<std::uint8_t> tag);

// The whole hash on the calling thread over `memory`, which must hold at
// least geometryOf(params).totalBlocks blocks; the blocks it used are wiped
// before it returns. `tag` gets params.tagLength bytes. The caller keeps the
// tag as secret as the password.
Status hashOnCallingThread(const Inputs& inputs, const Argon2idParams& params, Argon2Kernel kernel,
                           std::span<Block> memory, std::span<std::uint8_t> tag);

}  // namespace argon2
}  // namespace krv99
