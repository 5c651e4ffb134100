// Argon2id on one thread over memory the caller provides: the whole hash
// (H0, the first blocks, every pass, the tag) with no threads, no mapping
// and no barriers, for a platform that has none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "argon2/block.h"

namespace krv99::argon2 {

struct Params {
  std::uint32_t passes;
  std::uint32_t memoryKiB;
  std::uint32_t lanes;
  std::uint32_t tagLength;
};

// The limits of RFC 9106 that the hash relies on.
bool validParams(const Params& params);

struct Inputs {
  std::span<const std::uint8_t> password, salt, secret, ad;
};

// Blocks of working memory the hash needs (memoryKiB rounded down to a
// multiple of 4 x lanes).
std::size_t memoryBlocks(const Params& params);

// The tag of `inputs` into `tag` (params.tagLength bytes). `memory` holds
// memoryBlocks(params) blocks and is left holding the final state: the
// caller wipes it. The inputs may share memory with the tag.
void hashSingleThread(const Inputs& inputs, const Params& params, Block* memory, std::span<std::uint8_t> tag);

}  // namespace krv99::argon2
