// Where an Argon2id hash spends its time, in nanoseconds per 1 KiB block per
// core (wall time x threads / blocks computed): the compression alone, on a
// lane small enough to stay in the core's own cache, against the engine's
// parameters (256 MiB, 4 lanes, 8 passes), and the first pass (which also
// faults the memory in) against the later ones (which also read the old
// block they overwrite). The gap between the in-cache figure and the others
// is the memory path. Runs are interleaved round by round, so load from
// elsewhere on the machine hits them alike; medians are printed, from the
// wall time and from the processor time of the process (which a busy machine
// disturbs less, as time spent waiting for a core is not counted).
//
// Last, the floor under the full runs: the memory traffic of a later pass
// with no compression at all. Each block reads a reference block at a place
// drawn as Argon2id draws it (a lane at random, recent blocks far more
// likely), reads the block at the current place and writes it back, with
// every address known two blocks ahead, which the real data-dependent
// addressing never allows. No kernel can go under this figure on the
// machine; the full run's distance above it is what scheduling could still
// win.
//
// Usage: argon2_blocks [--rounds N] [--kernel auto|portable|avx2|avx512]
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "argon2/argon2id.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Config {
  const char* name;
  krv99::Argon2idParams params;
  unsigned threads;
  std::vector<double> wallNs;  // per block per core
  std::vector<double> cpuNs;
  std::vector<double> sysNs;  // the part of cpuNs spent in the kernel
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Processor seconds of the process, and the part of them spent in the
// kernel (page faults, mapping).
std::pair<double, double> cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_stime)};
}

void measure(Config& c, krv99::Argon2Kernel kernel) {
  const krv99::Argon2idParams& p = c.params;
  static const std::uint8_t password[] = {'b', 'l', 'o', 'c', 'k', 's'};
  static const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const auto start = Clock::now();
  const auto cpuStart = cpuSeconds();
  auto tag = krv99::argon2idHash(password, salt, {}, {}, p, {kernel, c.threads});
  const auto cpuEnd = cpuSeconds();
  const double cpu = cpuEnd.first - cpuStart.first;
  const double sys = cpuEnd.second - cpuStart.second;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!tag) {
    std::fprintf(stderr, "argon2idHash: %s\n", tag.error().message().c_str());
    std::exit(1);
  }
  const double blocks = static_cast<double>(p.passes) * (p.memoryKiB / (4 * p.lanes) * 4 * p.lanes);
  c.wallNs.push_back(seconds * 1e9 * c.threads / blocks);
  c.cpuNs.push_back(cpu * 1e9 / blocks);
  c.sysNs.push_back(sys * 1e9 / blocks);
}

// The memory alone, for `threads` threads at once; ns per block per core.
class MemoryFloor {
 public:
  static constexpr std::size_t kLanes = 4;
  static constexpr std::size_t kLaneBlocks = 65536;  // 256 MiB in all
  static constexpr std::size_t kBlockBytes = 1024;
  static constexpr std::size_t kBlocksPerLane = 2 * kLaneBlocks;  // two passes' worth

  MemoryFloor() {
    const std::size_t bytes = kLanes * kLaneBlocks * kBlockBytes;
    const std::size_t huge = std::size_t{2} << 20;
    void* p = mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      std::perror("mmap");
      std::exit(1);
    }
    memory_ = reinterpret_cast<Word*>((reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1));
    (void)madvise(memory_, bytes, MADV_HUGEPAGE);
    // Faulted in and filled once, so that only the later passes' traffic is timed.
    for (std::size_t i = 0; i < bytes / sizeof(Word); ++i) memory_[i] = Word{} + i;
  }

  double run(unsigned threads) {
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back([this, t, threads] { lanes(t, threads); });
    lanes(0, threads);
    for (auto& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return seconds * 1e9 / (kBlocksPerLane * kLanes / threads);
  }

 private:
  using Word = std::uint64_t __attribute__((vector_size(64)));
  static constexpr std::size_t kBlockVectors = kBlockBytes / sizeof(Word);
  static constexpr std::size_t kAhead = 2;

  Word* block(std::size_t lane, std::size_t index) const {
    return memory_ + (lane * kLaneBlocks + index % kLaneBlocks) * kBlockVectors;
  }

  // As Argon2id picks a reference in a later pass: any lane, and within it
  // one of the last three quarters' blocks, the distance back drawn as
  // area * x^2 for x uniform.
  static std::size_t referenceOf(std::uint64_t random, std::size_t at, std::size_t* lane) {
    const auto j1 = static_cast<std::uint32_t>(random);
    *lane = (random >> 32) % kLanes;
    const std::uint64_t area = kLaneBlocks * 3 / 4;
    const std::uint64_t back = (area * ((static_cast<std::uint64_t>(j1) * j1) >> 32)) >> 32;
    return at + kLaneBlocks - 1 - back;
  }

  static void prefetch(const Word* b) {
    for (std::size_t off = 0; off < kBlockBytes; off += 64) __builtin_prefetch(reinterpret_cast<const char*>(b) + off);
  }

  // Thread t takes lanes t, t + threads, ..., in lockstep, as the kernels do.
  // Built for the widest vectors the CPU has, so that the copying itself is no
  // bigger a share of the time than in the kernels.
#if defined(__x86_64__)
  __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
  void lanes(unsigned t, unsigned threads) const {
    std::vector<std::size_t> mine;
    for (std::size_t l = t; l < kLanes; l += threads) mine.push_back(l);
    const std::size_t n = mine.size();
    std::uint64_t random = 0x9E3779B97F4A7C15ull * (t + 1);
    std::vector<const Word*> refs(n * (kAhead + 1));
    auto draw = [&](std::size_t at) {
      random ^= random << 13, random ^= random >> 7, random ^= random << 17;
      std::size_t lane = 0;
      const std::size_t index = referenceOf(random, at, &lane);
      return block(lane, index);
    };
    for (std::size_t step = 0; step < kAhead; ++step) {
      for (std::size_t k = 0; k < n; ++k) refs[step * n + k] = draw(step);
    }
    Word sink{};
    for (std::size_t j = 0; j < kBlocksPerLane; ++j) {
      for (std::size_t k = 0; k < n; ++k) {
        const Word* ahead = refs[((j + kAhead) % (kAhead + 1)) * n + k] = draw(j + kAhead);
        prefetch(ahead);
        prefetch(block(mine[k], j + kAhead));
        const Word* ref = refs[(j % (kAhead + 1)) * n + k];
        Word* out = block(mine[k], j);
        for (std::size_t i = 0; i < kBlockVectors; ++i) out[i] ^= ref[i];
        sink ^= out[0];
      }
    }
    asm volatile("" : : "r"(&sink) : "memory");
  }

  Word* memory_;
};

}  // namespace

int main(int argc, char** argv) {
  using krv99::Argon2Kernel;
  int rounds = 5;
  Argon2Kernel kernel = Argon2Kernel::kAuto;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--kernel" && i + 1 < argc) {
      const std::string k = argv[++i];
      bool known = false;
      for (Argon2Kernel c : {Argon2Kernel::kAuto, Argon2Kernel::kPortable, Argon2Kernel::kAvx2, Argon2Kernel::kAvx512}) {
        if (k == krv99::argon2KernelName(c)) kernel = c, known = true;
      }
      if (!known || !krv99::argon2KernelAvailable(kernel)) {
        std::fprintf(stderr, "unknown or unavailable kernel: %s\n", k.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--kernel auto|portable|avx2|avx512]\n", argv[0]);
      return 2;
    }
  }
  if (kernel == Argon2Kernel::kAuto) kernel = krv99::argon2BestKernel();

  std::vector<Config> configs = {
      {"in cache: 1 lane, 256 KiB, 64 passes, 1 thread", {64, 256, 1, 64}, 1, {}, {}, {}},
      {"in cache: 1 lane, 1 MiB, 16 passes, 1 thread", {16, 1024, 1, 64}, 1, {}, {}, {}},
      {"256 MiB, 4 lanes, 8 passes, 1 thread", {8, 262144, 4, 64}, 1, {}, {}, {}},
      {"256 MiB, 4 lanes, 8 passes, 2 threads", {8, 262144, 4, 64}, 2, {}, {}, {}},
      {"256 MiB, 4 lanes, first pass only, 1 thread", {1, 262144, 4, 64}, 1, {}, {}, {}},
  };
  std::vector<std::size_t> order(configs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  MemoryFloor floor;
  std::vector<double> floorNs[2];
  for (int r = 0; r < rounds; ++r) {
    std::rotate(order.begin(), order.begin() + (r == 0 ? 0 : 1), order.end());
    for (std::size_t i : order) measure(configs[i], kernel);
    for (unsigned threads : {1u, 2u}) floorNs[threads - 1].push_back(floor.run(threads));
  }

  std::printf("Argon2id, %s kernel, ns per block per core, median of %d rounds\n",
              krv99::argon2KernelName(kernel).data(), rounds);
  std::printf("  %-48s %8s %8s %8s\n", "run", "wall", "cpu", "of it sys");
  for (const Config& c : configs) {
    std::printf("  %-48s %8.1f %8.1f %8.1f\n", c.name, median(c.wallNs), median(c.cpuNs), median(c.sysNs));
  }
  // The later passes alone: the whole run less its first pass.
  std::vector<double> wall, cpu;
  for (int r = 0; r < rounds; ++r) {
    wall.push_back((configs[2].wallNs[r] * 8 - configs[4].wallNs[r]) / 7);
    cpu.push_back((configs[2].cpuNs[r] * 8 - configs[4].cpuNs[r]) / 7);
  }
  std::printf("  %-48s %8.1f %8.1f\n", "256 MiB, later passes alone, 1 thread", median(wall), median(cpu));
  std::printf("  %-48s %8.1f\n", "memory alone, a later pass's traffic, 1 thread", median(floorNs[0]));
  std::printf("  %-48s %8.1f\n", "memory alone, a later pass's traffic, 2 threads", median(floorNs[1]));
  return 0;
}
