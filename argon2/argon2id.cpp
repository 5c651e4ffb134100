#include "argon2/argon2id.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "argon2/blake2b.h"
#include "argon2/block.h"
#include "base/strprintf.h"
#include "base/system.h"
#include "base/wipe.h"

namespace krv99 {
namespace {

using argon2::Block;
using argon2::Geometry;
using argon2::kBlockBytes;
using argon2::kBlockWords;
using argon2::SegmentFiller;
using argon2::SegmentTask;
using argon2::storageIndex;

constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kArgon2idType = 2;
constexpr std::uint32_t kSlices = 4;
constexpr std::uint32_t kMaxLanes = 0xFFFFFF;
constexpr std::size_t kMaxInput = 0xFFFFFFFFu;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

bool cpuHas(Argon2Kernel kernel) {
#if defined(KRV99_ARGON2_X86)
  __builtin_cpu_init();
  switch (kernel) {
    case Argon2Kernel::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Argon2Kernel::kAvx512:
      return __builtin_cpu_supports("avx512f");
    default:
      return true;
  }
#else
  return kernel == Argon2Kernel::kAuto || kernel == Argon2Kernel::kPortable;
#endif
}

SegmentFiller fillerFor(Argon2Kernel kernel) {
  switch (kernel) {
#if defined(KRV99_ARGON2_X86)
    case Argon2Kernel::kAvx512:
      return argon2::fillSegmentsAvx512;
    case Argon2Kernel::kAvx2:
      return argon2::fillSegmentsAvx2;
#endif
    default:
      return argon2::fillSegmentsPortable;
  }
}

std::span<const std::uint8_t> le32(std::uint8_t (&buf)[4], std::uint32_t v) {
  for (int i = 0; i < 4; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return buf;
}

struct Mapping {
  void* base = nullptr;
  std::size_t mapped = 0;
  Block* blocks = nullptr;
};

// Fresh anonymous pages (never a recycled heap block that could still hold
// somebody else's bytes), aligned to a huge page so that the whole of it can
// be backed by huge pages, which cut the TLB misses of the random reference
// reads.
std::optional<Mapping> mapBlocks(std::size_t bytes) {
  const std::size_t mapped = bytes + kHugePage;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return std::nullopt;
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  auto* blocks = reinterpret_cast<Block*>((addr + kHugePage - 1) & ~(kHugePage - 1));
  (void)madvise(blocks, bytes, MADV_HUGEPAGE);
  (void)madvise(p, mapped, MADV_DONTDUMP);
  return Mapping{p, mapped, blocks};
}

}  // namespace

// The working memory of one hash: the caller's Argon2idMemory when it lends
// one that no other hash holds (mapped or enlarged there as needed), else a
// mapping of this hash's own. The blocks are wiped by the threads that wrote
// them before this goes.
class Argon2idMemoryLease {
 public:
  explicit Argon2idMemoryLease(Argon2idMemory* kept) {
    if (kept != nullptr && !kept->inUse_.exchange(true, std::memory_order_acquire)) kept_ = kept;
  }
  ~Argon2idMemoryLease() {
    if (kept_ != nullptr) {
      kept_->inUse_.store(false, std::memory_order_release);
    } else if (own_.base != nullptr) {
      (void)munmap(own_.base, own_.mapped);
    }
  }
  Argon2idMemoryLease(const Argon2idMemoryLease&) = delete;
  Argon2idMemoryLease& operator=(const Argon2idMemoryLease&) = delete;

  // `bytes` of blocks, or null when they cannot be had.
  Block* get(std::size_t bytes) {
    if (kept_ == nullptr) {
      auto m = mapBlocks(bytes);
      if (!m) return nullptr;
      own_ = *m;
      return own_.blocks;
    }
    if (kept_->bytes_ < bytes) {
      if (kept_->base_ != nullptr) (void)munmap(kept_->base_, kept_->mapped_);
      kept_->base_ = kept_->blocks_ = nullptr;
      kept_->mapped_ = kept_->bytes_ = 0;
      auto m = mapBlocks(bytes);
      if (!m) return nullptr;
      kept_->base_ = m->base;
      kept_->mapped_ = m->mapped;
      kept_->blocks_ = m->blocks;
      kept_->bytes_ = bytes;
    }
    return static_cast<Block*>(kept_->blocks_);
  }

 private:
  Argon2idMemory* kept_ = nullptr;
  Mapping own_;
};

Argon2idMemory::~Argon2idMemory() {
  if (base_ != nullptr) (void)munmap(base_, mapped_);
}

namespace {

// The cores taken by the hashes of this process that choose their own thread
// count. Such a hash takes the cores no other one holds, at least one: a
// caller that runs two at once on two cores (the web service may) gets one
// thread each, instead of four threads that stall at every slice's barrier
// whenever one of them waits for a core.
std::atomic<unsigned> coresTaken{0};

class CoreClaim {
 public:
  CoreClaim(unsigned requested, std::uint32_t lanes) {
    if (requested != 0) {
      threads_ = std::min<unsigned>(requested, lanes);
      return;
    }
    const auto cores = static_cast<unsigned>(usableProcessors());
    unsigned taken = coresTaken.load(std::memory_order_relaxed);
    do {
      threads_ = std::min<unsigned>(std::max(1u, cores - std::min(taken, cores)), lanes);
    } while (!coresTaken.compare_exchange_weak(taken, taken + threads_, std::memory_order_relaxed));
    claimed_ = threads_;
  }
  ~CoreClaim() { coresTaken.fetch_sub(claimed_, std::memory_order_relaxed); }
  CoreClaim(const CoreClaim&) = delete;
  CoreClaim& operator=(const CoreClaim&) = delete;
  unsigned threads() const { return threads_; }

 private:
  unsigned threads_ = 1;
  unsigned claimed_ = 0;
};

// Overwrites the stack below the caller, where the kernels kept copies of
// blocks in their frames.
__attribute__((noinline)) void scrubStack() {
  std::uint8_t scratch[64 * 1024];
  secureWipe(scratch, sizeof scratch);
  __asm__ __volatile__("" : : "r"(scratch) : "memory");
}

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

struct PhaseEnd {
  struct Shared* shared;
  void operator()() noexcept;
};

struct Shared {
  Geometry geometry;
  Block* memory;
  SegmentFiller fill;
  const std::uint8_t* h0;  // 64 bytes
  std::uint32_t groups = 1;
  std::uint64_t phase = 0;  // slices finished, counted over all passes
  std::atomic<bool> stop{false};
  const std::atomic<bool>* stopRequest = nullptr;  // the caller's
  Block* final;  // XOR of the lanes' last blocks, made when the last slice ends
  std::optional<std::barrier<PhaseEnd>> barrier;
  std::atomic<bool> started{false};

  std::uint32_t groupStart(std::uint32_t g) const {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(geometry.lanes) * g / groups);
  }
};

// Runs once per slice with every thread waiting: the one place that decides,
// for all of them at once, whether to go on.
void PhaseEnd::operator()() noexcept {
  Shared& s = *shared;
  ++s.phase;
  if (s.stopRequest != nullptr && s.stopRequest->load(std::memory_order_acquire)) {
    s.stop.store(true, std::memory_order_relaxed);
  }
  if (s.phase == std::uint64_t{s.geometry.passes} * kSlices && !s.stop.load(std::memory_order_relaxed)) {
    const Geometry& g = s.geometry;
    *s.final = s.memory[g.laneBlocks - 1];
    for (std::uint32_t l = 1; l < g.lanes; ++l) {
      const Block& last = s.memory[static_cast<std::size_t>(l) * g.laneBlocks + g.laneBlocks - 1];
      for (std::size_t i = 0; i < kBlockWords; ++i) s.final->v[i] ^= last.v[i];
    }
  }
}

// Blocks 0 and 1 of each lane: H'^1024(H0 || LE32(j) || LE32(lane)).
void firstBlocks(const Shared& s, std::uint32_t firstLane, std::uint32_t laneCount) {
  std::uint8_t bytes[kBlockBytes];
  for (std::uint32_t lane = firstLane; lane < firstLane + laneCount; ++lane) {
    for (std::uint32_t j = 0; j < 2; ++j) {
      std::uint8_t jb[4];
      std::uint8_t lb[4];
      const std::span<const std::uint8_t> parts[] = {std::span(s.h0, 64), le32(jb, j), le32(lb, lane)};
      argon2::blake2bLong(parts, bytes);
      storeCanonical(bytes, s.memory[static_cast<std::size_t>(lane) * s.geometry.laneBlocks + j]);
    }
  }
  secureWipe(bytes, sizeof bytes);
}

void runGroup(Shared& s, std::uint32_t group) {
  const Geometry& g = s.geometry;
  const std::uint32_t first = s.groupStart(group);
  const std::uint32_t count = s.groupStart(group + 1) - first;
  firstBlocks(s, first, count);
  for (std::uint32_t pass = 0; pass < g.passes && !s.stop.load(std::memory_order_relaxed); ++pass) {
    for (std::uint32_t slice = 0; slice < kSlices; ++slice) {
      if (count > 0) s.fill(SegmentTask{s.memory, &g, pass, slice, first, count});
      s.barrier->arrive_and_wait();
      if (s.stop.load(std::memory_order_relaxed)) break;
    }
  }
  // Every path out of the loop ends past a barrier, so no thread still reads
  // these lanes: wipe them here, in parallel, before the memory is unmapped.
  secureWipe(s.memory + static_cast<std::size_t>(first) * g.laneBlocks,
             static_cast<std::size_t>(count) * g.laneBlocks * kBlockBytes);
  scrubStack();
}

Status checkParams(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                   std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad, const Argon2idParams& p) {
  if (password.size() > kMaxInput || salt.size() > kMaxInput || secret.size() > kMaxInput || ad.size() > kMaxInput) {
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

}  // namespace

bool argon2KernelAvailable(Argon2Kernel kernel) { return cpuHas(kernel); }

Argon2Kernel argon2BestKernel() {
  if (cpuHas(Argon2Kernel::kAvx512)) return Argon2Kernel::kAvx512;
  if (cpuHas(Argon2Kernel::kAvx2)) return Argon2Kernel::kAvx2;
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
    default:
      return "auto";
  }
}

Result<SecretBuffer> argon2idHash(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                  std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                                  const Argon2idParams& params, const Argon2idOptions& options) {
  if (auto ok = checkParams(password, salt, secret, ad, params); !ok) return std::unexpected(ok.error());
  Argon2Kernel kernel = options.kernel;
  if (kernel == Argon2Kernel::kAuto) kernel = argon2BestKernel();
  if (!cpuHas(kernel)) {
    return fail(strprintf("argon2id: this CPU cannot run the %s kernel", argon2KernelName(kernel).data()));
  }
  if (options.stop != nullptr && options.stop->load(std::memory_order_acquire)) return interruptedError();

  Shared s;
  const std::uint32_t segment = params.memoryKiB / (kSlices * params.lanes);
  s.geometry = Geometry{params.passes, params.lanes, segment * kSlices, segment, segment * kSlices * params.lanes};
  s.fill = fillerFor(kernel);
  s.stopRequest = options.stop;

  // H0 = H^64 of the parameters and inputs, each input preceded by its length.
  std::uint8_t h0[64];
  const ScopedWipe wipeH0(h0);  // after the workers are joined: they read it
  {
    argon2::Blake2b h(64);
    for (std::uint32_t v : {params.lanes, params.tagLength, params.memoryKiB, params.passes, kVersion, kArgon2idType}) {
      h.updateLe32(v);
    }
    for (auto input : {password, salt, secret, ad}) {
      h.updateLe32(static_cast<std::uint32_t>(input.size()));
      h.update(input);
    }
    h.finish(h0);
  }
  s.h0 = h0;

  const std::size_t bytes = static_cast<std::size_t>(s.geometry.totalBlocks) * kBlockBytes;
  Argon2idMemoryLease memory(options.memory);
  s.memory = memory.get(bytes);
  if (s.memory == nullptr) {
    return fail(strprintf("argon2id: cannot allocate %u KiB of working memory", params.memoryKiB));
  }
  Block final;
  const ScopedWipe wipeFinal(final);
  s.final = &final;

  // Threads: one per core, never more than the lanes. Each takes a contiguous
  // range of lanes; the calling thread takes the first. If a thread cannot be
  // started, the ones that did (and this one) share the lanes among them.
  CoreClaim claim(options.threads, params.lanes);
  const unsigned wanted = claim.threads();
  std::vector<std::thread> workers;
  workers.reserve(wanted - 1);
  for (unsigned i = 1; i < wanted; ++i) {
    try {
      workers.emplace_back([&s, i] {
        s.started.wait(false, std::memory_order_acquire);
        runGroup(s, i);
      });
    } catch (const std::exception&) {  // no thread or no memory for one
      break;
    }
  }
  s.groups = static_cast<std::uint32_t>(workers.size() + 1);
  s.barrier.emplace(static_cast<std::ptrdiff_t>(s.groups), PhaseEnd{&s});
  s.started.store(true, std::memory_order_release);
  s.started.notify_all();
  runGroup(s, 0);
  for (auto& w : workers) w.join();

  if (s.stop.load()) return interruptedError();
  std::uint8_t finalBytes[kBlockBytes];
  const ScopedWipe wipeFinalBytes(finalBytes);
  loadCanonical(final, finalBytes);
  SecretBuffer tag(params.tagLength);
  const std::span<const std::uint8_t> parts[] = {finalBytes};
  argon2::blake2bLong(parts, tag.bytes());
  return tag;
}

}  // namespace krv99
