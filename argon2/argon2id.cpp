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

#include "argon2/block.h"
#include "base/strprintf.h"
#include "base/system.h"
#include "base/wipe.h"

namespace krv99 {
namespace {

using argon2::Block;
using argon2::Geometry;
using argon2::kBlockBytes;
using argon2::kSyncPoints;
using argon2::SegmentFiller;
using argon2::SegmentTask;

constexpr std::size_t kHugePage = std::size_t{2} << 20;

struct Mapping {
  void* base = nullptr;
  std::size_t mapped = 0;
  Block* blocks = nullptr;
};

// Fresh anonymous pages (never a recycled heap block that could still hold
// somebody else's bytes), kept out of core dumps and locked where the limit
// allows, aligned to a huge page so that the whole of it can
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
  // The blocks' last state gives the key, and so the words, without the
  // secret: locked, they never reach swap. MLOCK_ONFAULT locks each page as
  // the hash first touches it, so mapping stays as cheap as before. Where
  // RLIMIT_MEMLOCK refuses, the hash runs unlocked (the callers say so when
  // swap is on: memoryLockAllowed, swapEnabled).
  (void)mlock2(blocks, bytes, MLOCK_ONFAULT);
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
      fresh_ = true;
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
      fresh_ = true;
    }
    return static_cast<Block*>(kept_->blocks_);
  }

 private:
  Argon2idMemory* kept_ = nullptr;
  Mapping own_;
  bool fresh_ = false;

 public:
  // Whether the blocks were mapped by this hash: no page of them is there yet.
  bool fresh() const { return fresh_; }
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

// A core that neither this hash's threads nor another hash's hold, taken
// while this lives; none on a machine whose cores are all filling lanes.
class SpareCore {
 public:
  explicit SpareCore(unsigned explicitThreads) {
    const auto cores = static_cast<unsigned>(usableProcessors());
    unsigned taken = coresTaken.load(std::memory_order_relaxed);
    do {
      if (taken + explicitThreads >= cores) return;
    } while (!coresTaken.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed));
    held_ = true;
  }
  ~SpareCore() {
    if (held_) coresTaken.fetch_sub(1, std::memory_order_relaxed);
  }
  SpareCore(const SpareCore&) = delete;
  SpareCore& operator=(const SpareCore&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// Faults the pages of fresh working memory in ahead of the threads that fill
// it, in the order the first pass reaches them (slice by slice, each lane's
// segment from its start), so that the kernel's clearing of each page runs
// on a spare core instead of stalling a filling thread at its first write.
// Populating a page never changes what it holds, so it may run while the
// fillers write. Stops when `done` turns true.
void populateAhead(const Geometry& g, Block* memory, const std::atomic<bool>& done) {
  constexpr std::size_t kStep = kHugePage;
  for (std::uint32_t slice = 0; slice < kSyncPoints; ++slice) {
    for (std::uint32_t lane = 0; lane < g.lanes; ++lane) {
      auto* from = reinterpret_cast<char*>(memory + static_cast<std::size_t>(lane) * g.laneBlocks +
                                           static_cast<std::size_t>(slice) * g.segmentBlocks);
      const std::size_t bytes = static_cast<std::size_t>(g.segmentBlocks) * kBlockBytes;
      for (std::size_t off = 0; off < bytes; off += kStep) {
        if (done.load(std::memory_order_relaxed)) return;
        // Page-aligned start: the ranges of two neighbouring segments may
        // share a page, populated twice at no harm.
        const auto start = reinterpret_cast<std::uintptr_t>(from + off) & ~(std::uintptr_t{4096} - 1);
        const std::size_t length = std::min(kStep, bytes - off) + (reinterpret_cast<std::uintptr_t>(from + off) - start);
        if (madvise(reinterpret_cast<void*>(start), length, MADV_POPULATE_WRITE) != 0) return;
      }
    }
  }
}

// Overwrites the stack below the caller, where the kernels kept copies of
// blocks in their frames.
__attribute__((noinline)) void scrubStack() {
  std::uint8_t scratch[64 * 1024];
  secureWipe(scratch, sizeof scratch);
  __asm__ __volatile__("" : : "r"(scratch) : "memory");
}

struct PhaseEnd {
  struct Shared* shared;
  void operator()() noexcept;
};

struct Shared {
  Geometry geometry;
  Block* memory;
  SegmentFiller fill;
  const std::uint8_t (*h0)[64];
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
  if (s.phase == std::uint64_t{s.geometry.passes} * kSyncPoints && !s.stop.load(std::memory_order_relaxed)) {
    argon2::xorLastBlocks(s.geometry, s.memory, *s.final);
  }
}

void runGroup(Shared& s, std::uint32_t group) {
  const Geometry& g = s.geometry;
  const std::uint32_t first = s.groupStart(group);
  const std::uint32_t count = s.groupStart(group + 1) - first;
  argon2::fillFirstBlocks(*s.h0, g, s.memory, first, count);
  for (std::uint32_t pass = 0; pass < g.passes && !s.stop.load(std::memory_order_relaxed); ++pass) {
    for (std::uint32_t slice = 0; slice < kSyncPoints; ++slice) {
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

}  // namespace

Result<SecretBuffer> argon2idHash(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                  std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                                  const Argon2idParams& params, const Argon2idOptions& options) {
  const argon2::Inputs inputs{password, salt, secret, ad};
  if (auto ok = argon2::checkParams(inputs, params); !ok) return std::unexpected(ok.error());
  const auto kernel = argon2::resolveKernel(options.kernel);
  if (!kernel) return std::unexpected(kernel.error());
  if (options.stop != nullptr && options.stop->load(std::memory_order_acquire)) return interruptedError();

  Shared s;
  s.geometry = argon2::geometryOf(params);
  s.fill = argon2::fillerFor(*kernel);
  s.stopRequest = options.stop;

  std::uint8_t h0[64];
  const ScopedWipe wipeH0(h0);  // after the workers are joined: they read it
  argon2::computeH0(inputs, params, h0);
  s.h0 = &h0;

  const std::size_t bytes = static_cast<std::size_t>(s.geometry.totalBlocks) * kBlockBytes;
  Argon2idMemoryLease memory(options.memory);
  s.memory = memory.get(bytes);
  if (s.memory == nullptr) {
    // Memory others hold now may be free later: the caller may try again.
    return fail(strprintf("argon2id: cannot allocate %u KiB of working memory", params.memoryKiB), ErrorKind::busy);
  }
  Block final;
  const ScopedWipe wipeFinal(final);
  s.final = &final;

  // Threads: one per core, never more than the lanes. Each takes a contiguous
  // range of lanes; the calling thread takes the first. If a thread cannot be
  // started, the ones that did (and this one) share the lanes among them.
  CoreClaim claim(options.threads, params.lanes);
  const unsigned wanted = claim.threads();
  // Worth a thread only when a core is left over for it.
  std::atomic<bool> hashDone{false};
  std::optional<SpareCore> spare;
  std::optional<std::thread> populate;
  if (memory.fresh() && s.geometry.totalBlocks >= 2 * kHugePage / kBlockBytes) {
    spare.emplace(options.threads != 0 ? wanted : 0);
    if (spare->held()) {
      try {
        populate.emplace([&s, &hashDone] { populateAhead(s.geometry, s.memory, hashDone); });
      } catch (const std::exception&) {  // the fillers fault the pages in themselves
      }
    }
  }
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
  hashDone.store(true, std::memory_order_relaxed);
  if (populate) populate->join();
  for (auto& w : workers) w.join();

  if (s.stop.load()) return interruptedError();
  SecretBuffer tag(params.tagLength);
  argon2::tagFromFinalBlock(final, tag.bytes());
  return tag;
}

}  // namespace krv99
