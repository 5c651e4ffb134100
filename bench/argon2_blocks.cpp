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
// Usage: argon2_blocks [--rounds N] [--kernel auto|portable|avx2|avx512]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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
  for (int r = 0; r < rounds; ++r) {
    std::rotate(order.begin(), order.begin() + (r == 0 ? 0 : 1), order.end());
    for (std::size_t i : order) measure(configs[i], kernel);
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
  return 0;
}
