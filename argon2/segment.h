// Internal to the Argon2 library: the segment loop shared by the kernels.
//
// Each kernel's translation unit defines, in an anonymous namespace, a type
// with two static functions and then includes this file:
//   fill(prev, ref, out, withXor)  out = G(prev, ref), XORed into out's old
//                                  content when withXor (passes after the first)
//   prefetch(block)                start loading a block the next fill will read
// Everything here has internal linkage, so each kernel gets its own copy,
// compiled for its own instruction set; nothing compiled with AVX flags can
// be picked by the linker for a caller on a CPU without them.
//
// The lanes of a task are filled in lockstep pairs: block j of one lane, then
// block j of the other. A block's reference is known as soon as the block
// before it is written (from its first word, or from the address block), so
// while one lane's block is computed the other lane's next reference block is
// already on its way from memory. Lanes of one slice never read each other's
// current segment, so the interleaving cannot change the result.
#pragma once

#include <cstdint>

#include "argon2/block.h"

namespace krv99::argon2 {
namespace {

constexpr std::uint32_t kLockstepLanes = 2;

template <class Kernel>
class SegmentLoop {
 public:
  SegmentLoop(const SegmentTask& task)
      : task_(task),
        geo_(*task.geometry),
        independent_(task.pass == 0 && task.slice < kSyncPoints / 2),
        withXor_(task.pass != 0),
        startIndex_(task.pass == 0 && task.slice == 0 ? 2 : 0) {}

  void run() {
    for (std::uint32_t first = 0; first < task_.laneCount; first += kLockstepLanes) {
      const std::uint32_t left = task_.laneCount - first;
      fillLanes(task_.firstLane + first, left < kLockstepLanes ? left : kLockstepLanes);
    }
  }

 private:
  struct Cursor {
    std::uint32_t lane;
    Block* base;       // the lane's block 0
    const Block* ref;  // reference of the block about to be filled
    Block input;       // data-independent addressing: counter block
    Block addresses;   // and the 128 pseudo-random values it gave
  };

  void fillLanes(std::uint32_t firstLane, std::uint32_t count) {
    Cursor cursors[kLockstepLanes];
    const std::uint32_t sliceStart = task_.slice * geo_.segmentBlocks;
    for (std::uint32_t k = 0; k < count; ++k) {
      Cursor& c = cursors[k];
      c.lane = firstLane + k;
      c.base = task_.memory + static_cast<std::size_t>(c.lane) * geo_.laneBlocks;
      if (independent_) {
        clear(c.input);
        c.input.v[storageIndex(0)] = task_.pass;
        c.input.v[storageIndex(1)] = c.lane;
        c.input.v[storageIndex(2)] = task_.slice;
        c.input.v[storageIndex(3)] = geo_.totalBlocks;
        c.input.v[storageIndex(4)] = geo_.passes;
        c.input.v[storageIndex(5)] = kArgon2idType;
        nextAddresses(c);
      }
      const std::uint32_t pos = sliceStart + startIndex_;
      const Block* prev = c.base + (pos == 0 ? geo_.laneBlocks - 1 : pos - 1);
      c.ref = reference(c, startIndex_, prev->v[0]);
      Kernel::prefetch(c.ref);
    }
    for (std::uint32_t i = startIndex_; i < geo_.segmentBlocks; ++i) {
      const std::uint32_t pos = sliceStart + i;
      for (std::uint32_t k = 0; k < count; ++k) {
        Cursor& c = cursors[k];
        Block* out = c.base + pos;
        const Block* prev = c.base + (pos == 0 ? geo_.laneBlocks - 1 : pos - 1);
        Kernel::fill(prev, c.ref, out, withXor_);
        if (i + 1 < geo_.segmentBlocks) {
          c.ref = reference(c, i + 1, out->v[0]);
          Kernel::prefetch(c.ref);
          // After the first pass the next fill also reads the block it
          // overwrites (for the XOR); ask for it as early as for the
          // reference.
          if (withXor_) Kernel::prefetch(out + 1);
        }
      }
    }
  }

  static void clear(Block& b) {
    for (auto& w : b.v) w = 0;
  }

  // The next 128 pseudo-random values: G(0, G(0, input)) with the counter
  // (word 6) counted up first.
  void nextAddresses(Cursor& c) const {
    static const Block zero{};
    c.input.v[storageIndex(6)] += 1;
    Block once;
    Kernel::fill(&zero, &c.input, &once, false);
    Kernel::fill(&zero, &once, &c.addresses, false);
  }

  // The reference block of block `index` of the segment. `prevWord0` is the
  // first word of the block before it, used by data-dependent addressing.
  const Block* reference(Cursor& c, std::uint32_t index, std::uint64_t prevWord0) const {
    std::uint64_t pseudo = prevWord0;
    if (independent_) {
      if (index % kBlockWords == 0 && index != startIndex_) nextAddresses(c);
      pseudo = c.addresses.v[storageIndex(index % kBlockWords)];
    }
    const auto j1 = static_cast<std::uint32_t>(pseudo);
    const auto j2 = static_cast<std::uint32_t>(pseudo >> 32);
    const std::uint32_t refLane = (task_.pass == 0 && task_.slice == 0) ? c.lane : j2 % geo_.lanes;
    const bool sameLane = refLane == c.lane;
    const std::uint32_t seg = geo_.segmentBlocks;

    // How many blocks the reference may be chosen from, oldest first: those
    // of the finished slices (of this pass and, after the first pass, of the
    // previous one), plus in the same lane those already made in this
    // segment, less the block just before the current one: in the same lane
    // always, in another lane (whose last finished block sits in that place)
    // only at the first block of a segment.
    std::uint32_t area;
    if (task_.pass == 0) {
      area = task_.slice * seg;
    } else {
      area = geo_.laneBlocks - seg;
    }
    if (sameLane) {
      area += index - 1;
    } else if (index == 0) {
      area -= 1;
    }
    const std::uint64_t x = (static_cast<std::uint64_t>(j1) * j1) >> 32;
    const std::uint64_t y = (static_cast<std::uint64_t>(area) * x) >> 32;
    const std::uint64_t relative = area - 1 - y;
    const std::uint64_t start =
        (task_.pass == 0 || task_.slice == kSyncPoints - 1) ? 0 : static_cast<std::uint64_t>(task_.slice + 1) * seg;
    const std::uint64_t position = (start + relative) % geo_.laneBlocks;
    return task_.memory + static_cast<std::size_t>(refLane) * geo_.laneBlocks + position;
  }

  const SegmentTask& task_;
  const Geometry& geo_;
  const bool independent_;
  const bool withXor_;
  const std::uint32_t startIndex_;
};

}  // namespace
}  // namespace krv99::argon2
