// Argon2id at the KRV-99 engine's parameters (8 passes, 256 MiB, 4 lanes,
// 64-byte tag): our kernels against libargon2 and Go's x/crypto/argon2, in
// one run, paired: every round runs each contender once, in an order that
// rotates from round to round, so that load from elsewhere on the machine
// hits all of them alike. Prints each contender's median and its ratio to Go
// and to the fastest peer, and checks that every contender gave the same tag.
//
// Usage: argon2_bench [--rounds N] [--go PATH-TO-argon2_go] [--ref PATH-TO-argon2_ref]
//                     [--derive COMMAND]
//   --ref: the reference implementation's optimised code built for this CPU
//   (bench/argon2_ref.c), run with 2 threads like ours.
//   --derive: a shell command that runs one whole derivation (timed as a
//   process, like Go's, and compared with Go's whole process).
#include <argon2.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "argon2/argon2id.h"
#include "base/bytes.h"
#include "base/strprintf.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every contender, whether in-process or a peer process reached through peerCommand, is given
// these same values, so equal tags mean equal work; 262144 KiB is 256 MiB, shared by 4 lanes.
constexpr std::uint32_t kPasses = 8, kMemoryKiB = 262144, kLanes = 4, kTagBytes = 64;
const std::string kPassword = "bench password for argon2";
const std::uint8_t kSalt[32] = {0x5a, 0x17, 0x3c, 0x80, 0x01, 0xfe, 0x42, 0x99, 0x10, 0x20, 0x30,
                                0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0,
                                0xf0, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89};

// One timed hash. The seconds come from the contender's own measure: our clock around the call, or
// the figure a peer process printed. The tag is the output in hex.
struct Run {
  double seconds;
  std::string tag;  // empty when the contender gives none
};

// A contender gets one entry in times per round, and tag holds the last non-empty tag seen, for
// the agreement check after all rounds. A contender whose run is empty is only a slot that another
// contender's run fills.
struct Contender {
  std::string name;
  bool peer;  // not ours
  std::function<Run()> run;
  std::vector<double> times;
  std::string tag;
};

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Only argon2idHash is inside the timed span; converting the password and hex-encoding the tag
// stay outside it. Any error ends the whole benchmark with status 1.
Run ours(krv99::Argon2Kernel kernel, unsigned threads) {
  const auto pw = krv99::asBytes(kPassword);
  const auto start = Clock::now();
  // No secret and no associated data are passed ({}), and the kernel and thread count go in as the
  // run options.
  auto tag = krv99::argon2idHash(pw, kSalt, {}, {}, {kPasses, kMemoryKiB, kLanes, kTagBytes}, {kernel, threads});
  const double s = since(start);
  if (!tag) {
    std::fprintf(stderr, "argon2idHash: %s\n", tag.error().message().c_str());
    std::exit(1);
  }
  return {s, krv99::toHex(tag->bytes())};
}

// Allocation callback for libargon2: an anonymous private mapping with a transparent huge page
// hint. A failing madvise is ignored, so the run goes on with normal pages instead of failing.
int hugeAllocate(std::uint8_t** memory, std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  (void)madvise(p, bytes, MADV_HUGEPAGE);
  *memory = static_cast<std::uint8_t*>(p);
  return ARGON2_OK;
}

// Matching free callback; libargon2 passes back the byte count that munmap needs.
void hugeFree(std::uint8_t* memory, std::size_t bytes) { (void)munmap(memory, bytes); }

// With hugePages false this takes argon2id_hash_raw, which allocates for itself and runs one
// thread per lane, so 4 here. With true it builds a context, so that the mmap callbacks and an
// explicit thread count can be used.
Run libargon2(bool hugePages, std::uint32_t threads) {
  std::uint8_t out[kTagBytes];
  // The context takes non-const pointers, so the password and salt are copied into writable
  // locals.
  std::string pw = kPassword;
  std::uint8_t salt[sizeof kSalt];
  std::memcpy(salt, kSalt, sizeof salt);
  const auto start = Clock::now();
  int rc;
  if (!hugePages) {
    rc = argon2id_hash_raw(kPasses, kMemoryKiB, kLanes, pw.data(), pw.size(), salt, sizeof salt, out, sizeof out);
  } else {
    argon2_context ctx{};
    ctx.out = out;
    ctx.outlen = sizeof out;
    ctx.pwd = reinterpret_cast<std::uint8_t*>(pw.data());
    ctx.pwdlen = static_cast<std::uint32_t>(pw.size());
    ctx.salt = salt;
    ctx.saltlen = sizeof salt;
    ctx.t_cost = kPasses;
    ctx.m_cost = kMemoryKiB;
    ctx.lanes = kLanes;
    ctx.threads = threads;
    // Version 0x13 is also what argon2id_hash_raw uses, so both paths must give the same tag.
    ctx.version = ARGON2_VERSION_13;
    ctx.allocate_cbk = hugeAllocate;
    ctx.free_cbk = hugeFree;
    // The default flags ask libargon2 not to clear the password or secret, so pw is left intact.
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    rc = argon2_ctx(&ctx, Argon2_id);
  }
  const double s = since(start);
  if (rc != ARGON2_OK) {
    std::fprintf(stderr, "libargon2: %s\n", argon2_error_message(rc));
    std::exit(1);
  }
  return {s, krv99::toHex(out)};
}

// Runs a shell command; returns its whole wall time and its standard output.
std::pair<double, std::string> process(const std::string& command) {
  const auto start = Clock::now();
  // The clock started before popen, so shell and process start-up and exit are inside the measured
  // time.
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    std::perror("popen");
    std::exit(1);
  }
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // pclose waits for the child and returns its wait status; anything non-zero, a failing exit or a
  // signal, ends the benchmark.
  const int status = pclose(p);
  const double s = since(start);
  if (status != 0) {
    std::fprintf(stderr, "command failed (%d): %s\n", status, command.c_str());
    std::exit(1);
  }
  return {s, out};
}

// A peer program that hashes once and prints "<seconds> <tag hex>".
std::string peerCommand(const std::string& binary) {
  // Arguments in the order argon2_ref's usage gives: password, salt hex, passes, memory KiB,
  // lanes, tag bytes. The password is single-quoted for the shell.
  return krv99::strprintf("%s '%s' %s %u %u %u %u", binary.c_str(), kPassword.c_str(),
                          krv99::toHex(kSalt).c_str(), kPasses, kMemoryKiB, kLanes, kTagBytes);
}

// Takes the vector by value, so sorting leaves the caller's times in round order. An even count
// averages the middle two: {3,1,4,2} sorts to {1,2,3,4} and gives 2.5. Every call here passes a
// non-empty vector.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::string goBinary, refBinary, deriveCommand;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      // At least one round, so every median below has a value; atoi gives 0 for text that is not a
      // number, and that is raised to 1.
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--go" && i + 1 < argc) {
      goBinary = argv[++i];
    } else if (a == "--ref" && i + 1 < argc) {
      refBinary = argv[++i];
    } else if (a == "--derive" && i + 1 < argc) {
      deriveCommand = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--go PATH] [--ref PATH] [--derive COMMAND]\n", argv[0]);
      return 2;
    }
  }

  using krv99::Argon2Kernel;
  std::vector<Contender> all;
  // Only kernels this CPU can run are entered, each at 2 and 4 threads.
  for (Argon2Kernel k : {Argon2Kernel::kAvx512, Argon2Kernel::kAvx2, Argon2Kernel::kPortable}) {
    if (!krv99::argon2KernelAvailable(k)) continue;
    for (unsigned threads : {2u, 4u}) {
      all.push_back({krv99::strprintf("ours %s, %u threads", krv99::argon2KernelName(k).data(), threads),
                     false,
                     [k, threads] { return ours(k, threads); },
                     {},
                     {}});
    }
  }
  all.push_back({"libargon2 malloc, 4 threads", true, [] { return libargon2(false, 4); }, {}, {}});
  all.push_back({"libargon2 huge pages, 4 threads", true, [] { return libargon2(true, 4); }, {}, {}});
  all.push_back({"libargon2 huge pages, 2 threads", true, [] { return libargon2(true, 2); }, {}, {}});
  // A peer run as a process: its own in-process timing, and the same process
  // timed whole (start-up included), to set beside a whole derive run.
  std::vector<std::size_t> processIndexes;
  // Adds two adjacent slots: the in-process one, whose index is returned, and the whole-process
  // one right after it, which has no run of its own. Each run of the first also pushes the process
  // wall time into the second, so one process per round fills both.
  const auto addProcessPeer = [&all, &processIndexes](const std::string& name, const std::string& cmd) {
    // Computed before either push, so it names the second slot. With 9 contenders present, the
    // in-process slot lands at 9 and the whole one at 10.
    const std::size_t wholeIndex = all.size() + 1;
    all.push_back({name + " (in-process)",
                   true,
                   [cmd, &all, wholeIndex] {
                     auto [wall, out] = process(cmd);
                     all[wholeIndex].times.push_back(wall);
                     // The peer prints "<seconds> <tag hex>". The text after the first space, less
                     // its line ending, is the tag, and strtod reads the leading seconds.
                     const std::size_t space = out.find(' ');
                     std::string tag = out.substr(space + 1);
                     while (!tag.empty() && (tag.back() == '\n' || tag.back() == '\r')) tag.pop_back();
                     return Run{std::strtod(out.c_str(), nullptr), tag};
                   },
                   {},
                   {}});
    all.push_back({name + " whole process", true, nullptr, {}, {}});
    processIndexes.push_back(wholeIndex);
    return wholeIndex - 1;
  };
  // SIZE_MAX marks a contender that was not asked for.
  std::size_t goIndex = SIZE_MAX, goProcessIndex = SIZE_MAX, deriveIndex = SIZE_MAX;
  if (!goBinary.empty()) {
    goIndex = addProcessPeer("Go x/crypto/argon2", peerCommand(goBinary));
    // Go's whole-process slot, the base for the other whole-process rows in the x Go column.
    goProcessIndex = goIndex + 1;
  }
  // The trailing 2 is argon2_ref's optional THREADS argument. Only this peer's whole-process slot
  // index is kept, in processIndexes.
  if (!refBinary.empty()) addProcessPeer("reference opt, 2 threads", peerCommand(refBinary) + " 2");
  if (!deriveCommand.empty()) {
    // Timed only as a whole process and gives no tag, so it takes no part in the tag check.
    deriveIndex = all.size();
    all.push_back({"krv99 derive, whole process",
                   false,
                   [deriveCommand] {
                     return Run{process(deriveCommand).first, ""};
                   },
                   {},
                   {}});
  }

  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Slots without a run, the whole-process ones, are not scheduled; they fill as a side effect.
    if (all[i].run) order.push_back(i);
  }
  std::fprintf(stderr, "%d rounds of %zu contenders\n", rounds, order.size());
  for (int r = 0; r < rounds; ++r) {
    // Round 0 keeps the given order, and each later round moves the first contender to the end.
    // With 4 contenders, round 2 runs 1,2,3,0 and round 3 runs 2,3,0,1, so over 4 rounds each
    // contender takes each position once.
    std::rotate(order.begin(), order.begin() + (r == 0 ? 0 : 1), order.end());
    for (std::size_t i : order) {
      Contender& c = all[i];
      Run run = c.run();
      c.times.push_back(run.seconds);
      // An empty tag, as from the derive run, leaves the stored tag as it was.
      if (!run.tag.empty()) c.tag = run.tag;
      std::fprintf(stderr, "  round %d  %-36s %8.3f s\n", r + 1, c.name.c_str(), run.seconds);
    }
  }

  std::string expected;
  bool tagsAgree = true;
  for (const Contender& c : all) {
    if (c.tag.empty()) continue;
    // The first contender with a tag sets the expected value. Each tag is compared with it, and
    // any mismatch makes the exit status 1.
    if (expected.empty()) expected = c.tag;
    if (c.tag != expected) {
      tagsAgree = false;
      std::printf("TAG MISMATCH: %s gave %s\n", c.name.c_str(), c.tag.c_str());
    }
  }

  // Best medians of peers and of ours, 0 meaning none seen yet. Only in-process figures count, as
  // whole-process times include start-up.
  double bestPeer = 0, bestOurs = 0;
  const auto wholeProcess = [&](std::size_t i) {
    return i == deriveIndex || std::find(processIndexes.begin(), processIndexes.end(), i) != processIndexes.end();
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].times.empty() || wholeProcess(i)) continue;
    const double m = median(all[i].times);
    double& best = all[i].peer ? bestPeer : bestOurs;
    if (best == 0 || m < best) best = m;
  }
  // Go's in-process median, the base for the x Go column; it is 0 when Go was not run, and that
  // prints as -.
  const double go = goIndex != SIZE_MAX ? median(all[goIndex].times) : 0;

  std::printf("Argon2id t=%u m=%u KiB p=%u tag=%u bytes; %d rounds; median wall time\n", kPasses, kMemoryKiB, kLanes,
              kTagBytes, rounds);
  std::printf("  %-36s %9s %9s %9s %10s\n", "contender", "median s", "min s", "x Go", "x best peer");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Contender& c = all[i];
    if (c.times.empty()) continue;
    const double m = median(c.times);
    // Whole-process rows are divided by Go's whole-process median instead, so process start-up is
    // on both sides of the ratio.
    const double goBase = wholeProcess(i) && goProcessIndex != SIZE_MAX
                              ? median(all[goProcessIndex].times)
                              : go;
    std::printf("  %-36s %9.3f %9.3f %9s %10s\n", c.name.c_str(), m, *std::min_element(c.times.begin(), c.times.end()),
                goBase > 0 ? krv99::strprintf("%.3f", m / goBase).c_str() : "-",
                wholeProcess(i) ? "-" : krv99::strprintf("%.3f", m / bestPeer).c_str());
  }
  if (deriveIndex != SIZE_MAX && !all[deriveIndex].times.empty()) {
    for (std::size_t i : processIndexes) {
      // The derive run's median over each peer's whole-process median, both including process
      // start-up.
      std::printf("  krv99 derive / %s: %.3f\n", all[i].name.c_str(),
                  median(all[deriveIndex].times) / median(all[i].times));
    }
  }
  std::printf("  best of ours %.3f s = %.3f x Go, %.3f x the best peer\n", bestOurs, go > 0 ? bestOurs / go : 0.0,
              bestOurs / bestPeer);
  // The best single-hash median times 10,000, over 3600 seconds: 2.5 s per hash gives 6.9 h.
  std::printf(
      "  projected validate (10,000 derivations, one after another): %.1f h with ours, %.1f h with the best peer\n",
      bestOurs * 10000 / 3600, bestPeer * 10000 / 3600);
  std::printf("  tags %s\n", tagsAgree ? "all equal" : "DIFFER");
  // A tag mismatch exits 1, after every timing has been printed.
  return tagsAgree ? 0 : 1;
}
