// Argon2id against RFC 9106's test vector and, over a table of parameters,
// against Debian's libargon2 (the reference implementation), once per
// compression kernel the CPU can run.
#include "argon2/argon2id.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "argon2/core.h"
#include "tests/util/child.h"
#include "tests/util/hex.h"

#if defined(__SANITIZE_ADDRESS__)
#define KRV99_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRV99_ASAN 1
#endif
#endif
#if defined(KRV99_ASAN) || defined(__SANITIZE_THREAD__)
#define KRV99_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KRV99_SANITIZED 1
#endif
#endif

namespace krv99 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::hex;

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// Bytes that differ from position to position, so that a swapped or
// misplaced byte shows.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + 31 * i + (i >> 8));
  return v;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct Inputs {
  Bytes password, salt, secret, ad;
};

std::string reference(const Inputs& in, const Argon2idParams& p) {
  Bytes out(p.tagLength);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = p.tagLength;
  ctx.pwd = const_cast<std::uint8_t*>(in.password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(in.password.size());
  ctx.salt = const_cast<std::uint8_t*>(in.salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(in.salt.size());
  ctx.secret = in.secret.empty() ? nullptr : const_cast<std::uint8_t*>(in.secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(in.secret.size());
  ctx.ad = in.ad.empty() ? nullptr : const_cast<std::uint8_t*>(in.ad.data());
  ctx.adlen = static_cast<std::uint32_t>(in.ad.size());
  ctx.t_cost = p.passes;
  ctx.m_cost = p.memoryKiB;
  ctx.lanes = p.lanes;
  ctx.threads = p.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
  return hex(out);
}

std::string ours(const Inputs& in, const Argon2idParams& p, Argon2idOptions options) {
  auto tag = argon2idHash(in.password, in.salt, in.secret, in.ad, p, options);
  if (!tag) return "error: " + tag.error().message();
  EXPECT_EQ(tag->size(), p.tagLength);
  return hex(tag->bytes());
}

class Argon2idKernel : public testing::TestWithParam<Argon2Kernel> {
 protected:
  void SetUp() override {
    if (!argon2KernelAvailable(GetParam())) GTEST_SKIP() << "this CPU cannot run the kernel";
  }
  Argon2idOptions options(unsigned threads = 0) const { return {GetParam(), threads}; }
};

// RFC 9106, section 5.3.
TEST_P(Argon2idKernel, Rfc9106TestVector) {
  const Inputs in{filled(32, 0x01), filled(16, 0x02), filled(8, 0x03), filled(12, 0x04)};
  EXPECT_EQ(ours(in, {3, 32, 4, 32}, options()), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

struct Case {
  const char* name;
  Argon2idParams params;
  std::size_t passwordBytes;
  std::size_t saltBytes;
  std::size_t secretBytes;
  std::size_t adBytes;
};

// Passes 1 to 10; memory from the least (8 KiB a lane) to a few MiB,
// including sizes that are not a multiple of 4 x lanes (the memory rounds
// down, but H0 hashes the size asked for); 1 to 8 lanes, also counts that do
// not split evenly over the threads; tags from 4 bytes to 1024, those around
// 64 where H' changes form, 32 x k + 1 and 32 x k + 32 among them; secret and
// associated data present or absent; empty and long passwords, the shortest
// salt libargon2 takes and long ones.
const Case kCases[] = {
    {"minimum", {1, 8, 1, 4}, 0, 8, 0, 0},
    {"one_pass_one_lane", {1, 64, 1, 32}, 8, 16, 0, 0},
    {"two_passes_two_lanes", {2, 64, 2, 32}, 8, 16, 0, 0},
    {"three_lanes_odd_memory", {3, 101, 3, 32}, 13, 16, 0, 0},
    {"eight_lanes_least_memory", {2, 64, 8, 16}, 16, 16, 0, 0},
    {"eight_lanes", {4, 1024, 8, 64}, 32, 32, 0, 0},
    {"five_lanes_ragged", {3, 333, 5, 48}, 20, 12, 4, 0},
    {"seven_lanes", {2, 448, 7, 32}, 1, 8, 0, 1},
    {"ten_passes", {10, 256, 4, 32}, 11, 16, 0, 0},
    {"six_passes", {6, 96, 2, 24}, 5, 9, 0, 0},
    {"tag_63", {2, 128, 2, 63}, 9, 16, 0, 0},
    {"tag_64", {2, 128, 2, 64}, 9, 16, 0, 0},
    {"tag_65", {2, 128, 2, 65}, 9, 16, 0, 0},
    {"tag_96", {1, 64, 1, 96}, 9, 16, 0, 0},
    {"tag_97", {1, 64, 1, 97}, 9, 16, 0, 0},
    {"tag_128", {1, 64, 1, 128}, 9, 16, 0, 0},
    {"tag_1024", {2, 128, 4, 1024}, 9, 16, 0, 0},
    {"tag_5", {1, 32, 4, 5}, 9, 16, 0, 0},
    {"secret_and_ad", {3, 512, 4, 32}, 24, 16, 32, 100},
    {"secret_only", {3, 512, 4, 32}, 24, 16, 64, 0},
    {"ad_only", {3, 512, 4, 32}, 24, 16, 0, 1000},
    {"long_password_and_salt", {2, 256, 2, 32}, 5000, 1000, 0, 0},
    {"empty_password", {3, 256, 4, 64}, 0, 32, 0, 0},
    {"several_mib", {3, 4096, 4, 64}, 64, 32, 0, 0},
    {"several_mib_one_lane", {2, 3000, 1, 32}, 64, 32, 0, 0},
    {"krv99_shape_small", {8, 2048, 4, 64}, 40, 32, 0, 0},
    // Odd lane counts and more lanes than cores take other thread splits.
    {"one_pass_tag_16", {1, 64, 1, 16}, 6, 32, 0, 0},
    {"three_lanes_two_passes", {2, 1024, 3, 64}, 6, 32, 0, 0},
    {"eight_lanes_one_pass", {1, 512, 8, 32}, 6, 32, 0, 0},
};

Inputs inputsFor(const Case& c) {
  return {pattern(c.passwordBytes, 1), pattern(c.saltBytes, 2), pattern(c.secretBytes, 3), pattern(c.adBytes, 4)};
}

TEST_P(Argon2idKernel, MatchesLibargon2) {
  for (const Case& c : kCases) {
    const Inputs in = inputsFor(c);
    const std::string expected = reference(in, c.params);
    EXPECT_EQ(ours(in, c.params, options()), expected) << c.name;
  }
}

// The single-threaded core over memory the caller gives: the same tags as
// the reference (and the RFC's), and the memory left wiped.
std::string onCallingThread(const Inputs& in, const Argon2idParams& p, Argon2Kernel kernel) {
  std::vector<argon2::Block> memory(argon2::geometryOf(p).totalBlocks);
  Bytes tag(p.tagLength);
  const auto done = argon2::hashOnCallingThread({in.password, in.salt, in.secret, in.ad}, p, kernel, memory, tag);
  if (!done) return "error: " + done.error().message();
  for (const argon2::Block& b : memory) {
    for (const std::uint64_t w : b.v) {
      if (w != 0) return "memory not wiped";
    }
  }
  return hex(tag);
}

TEST_P(Argon2idKernel, OnTheCallingThreadMatchesLibargon2) {
  const Inputs rfc{filled(32, 0x01), filled(16, 0x02), filled(8, 0x03), filled(12, 0x04)};
  EXPECT_EQ(onCallingThread(rfc, {3, 32, 4, 32}, GetParam()),
            "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
  for (const Case& c : kCases) {
    const Inputs in = inputsFor(c);
    EXPECT_EQ(onCallingThread(in, c.params, GetParam()), reference(in, c.params)) << c.name;
  }
}

// The tag depends on the lanes, never on how many threads fill them.
TEST_P(Argon2idKernel, ThreadCountDoesNotChangeTheTag) {
  const Inputs in{text("password"), text("somesaltsomesalt"), {}, {}};
  for (std::uint32_t lanes : {1u, 3u, 4u, 8u}) {
    const Argon2idParams p{3, 64 * lanes, lanes, 32};
    const std::string expected = reference(in, p);
    for (unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
      EXPECT_EQ(ours(in, p, options(threads)), expected) << lanes << " lanes, " << threads << " threads";
    }
  }
}

// Fewer threads than cores leave one to fault fresh memory in ahead of the
// fillers (from 4 MiB up); the pages it touches keep what the fillers wrote.
TEST_P(Argon2idKernel, MemoryFaultedInAheadGivesTheSameTag) {
  const Inputs in{text("password"), text("somesaltsomesalt"), {}, {}};
  for (const Argon2idParams& p : {Argon2idParams{1, 8192, 4, 32}, Argon2idParams{2, 6000, 3, 32}}) {
    EXPECT_EQ(ours(in, p, options(1)), reference(in, p)) << p.memoryKiB << " KiB";
  }
}

// Hashes that run at once share the cores (each may get fewer threads than
// alone); every one still gives its own tag.
TEST_P(Argon2idKernel, HashesAtOnceGiveTheirOwnTags) {
  constexpr int kHashes = 3;
  const Argon2idParams p{2, 2048, 4, 32};
  std::vector<Inputs> inputs;
  std::vector<std::string> expected, got(kHashes);
  for (int i = 0; i < kHashes; ++i) {
    inputs.push_back({text("password " + std::to_string(i)), text("somesaltsomesalt"), {}, {}});
    expected.push_back(reference(inputs.back(), p));
  }
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kHashes; ++i) {
      threads.emplace_back([&, i] { got[i] = ours(inputs[i], p, options()); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(got, expected) << "round " << round;
  }
}

// libargon2 refuses salts shorter than 8 bytes; RFC 9106 allows any length.
// These tags come from Go's golang.org/x/crypto/argon2 (IDKey), an
// independent implementation that takes them.
TEST_P(Argon2idKernel, ShortSaltsMatchGo) {
  struct Short {
    const char* salt;
    Argon2idParams params;
    const char* tag;
  };
  const Short cases[] = {
      {"", {2, 64, 1, 32}, "70f5100552e1cd19601a2bbed8206b7330874c9a1cef9be4fa1f8004f1941643"},
      {"",
       {3, 256, 4, 64},
       "8bbe57c3f987efe6aa7e0c7f97c77fbc7677640c4e9170bd59ad705e120a27f579b1623960c68ad7fc5ed8165da632c60544e799c188d5b"
       "8"
       "69ae1a317d766254"},
      {"saltsal", {2, 128, 2, 32}, "0fcda475df834319bf0f4013363942015961b2d4247c1118bc4ee195c9217e48"},
      {"s", {1, 64, 1, 16}, "cf5a62636fee060995abadb8bf075f51"},
  };
  for (const Short& c : cases) {
    EXPECT_EQ(ours({text("password"), text(c.salt), {}, {}}, c.params, options()), c.tag) << '"' << c.salt << '"';
  }
}

// The KRV-99 engine's parameters: 8 passes over 256 MiB in 4 lanes, a 64-byte
// tag, a 32-byte salt, no secret value or associated data. A few seconds per
// kernel; far slower under the sanitizers, where the table above covers the
// same code on smaller memory.
TEST_P(Argon2idKernel, FullEngineParametersMatchLibargon2) {
#if defined(KRV99_SANITIZED)
  GTEST_SKIP() << "full-size run skipped under a sanitizer";
#else
  const Argon2idParams p{8, 262144, 4, 64};
  const Inputs in{text("correct horse battery staple\xC3\xA9"), pattern(32, 7), {}, {}};
  static const std::string expected = reference(in, p);
  EXPECT_EQ(ours(in, p, options()), expected);
#endif
}

// One working memory lent to hash after hash (as validate does): every tag
// is still the reference's, whether the memory is first mapped, enlarged,
// or larger than the hash needs, after an interrupted hash too; and between
// hashes every byte of it is zero again.
TEST_P(Argon2idKernel, KeptMemoryGivesTheSameTagsAndIsWipedBetweenHashes) {
  const std::uint32_t lanesFor[] = {1, 4, 3, 8};
  const Argon2idParams params[] = {{2, 256, 1, 32}, {3, 2048, 4, 64}, {2, 333, 3, 32}, {1, 512, 8, 32}};
  Argon2idMemory memory;
  EXPECT_EQ(memory.size(), 0u);
  const auto allZero = [&memory] {
    const auto* bytes = static_cast<const std::uint8_t*>(memory.data());
    for (std::size_t i = 0; i < memory.size(); ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  };
  std::size_t largest = 0;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(params); ++i) {
      largest = std::max<std::size_t>(largest, params[i].memoryKiB / (4 * params[i].lanes) * 4 * params[i].lanes);
      const Inputs in{pattern(12, static_cast<std::uint8_t>(i + round)), pattern(16, 9), {}, {}};
      Argon2idOptions o = options(lanesFor[i] > 1 ? 2 : 1);
      o.memory = &memory;
      EXPECT_EQ(ours(in, params[i], o), reference(in, params[i])) << "round " << round << ", hash " << i;
      EXPECT_EQ(memory.size(), largest * 1024) << "the largest so far is kept";
      EXPECT_TRUE(allZero()) << "round " << round << ", hash " << i;
    }
  }
  // Interrupted while it runs: wiped all the same.
  std::atomic<bool> stop{false};
  std::thread interrupter([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop.store(true);
  });
  Argon2idOptions interrupted = options(2);
  interrupted.memory = &memory;
  interrupted.stop = &stop;
  EXPECT_EQ(ours({text("password"), text("somesaltsomesalt"), {}, {}}, {100000, 2048, 4, 32}, interrupted),
            "error: interrupted");
  interrupter.join();
  EXPECT_TRUE(allZero());
  // Lent to two hashes at once: the second maps its own; both tags right.
  const Argon2idParams p{2, 1024, 2, 32};
  std::string got[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      Argon2idOptions o = options(1);
      o.memory = &memory;
      got[i] = ours({text("password " + std::to_string(i)), text("somesaltsomesalt"), {}, {}}, p, o);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i], reference({text("password " + std::to_string(i)), text("somesaltsomesalt"), {}, {}}, p));
  }
  EXPECT_TRUE(allZero());
}

INSTANTIATE_TEST_SUITE_P(Kernels, Argon2idKernel,
                         testing::Values(Argon2Kernel::kPortable, Argon2Kernel::kAvx2, Argon2Kernel::kAvx512),
                         [](const auto& kernel) { return std::string(argon2KernelName(kernel.param)); });

// Texts and order of checks as libargon2's, which callers already know.
TEST(Argon2id, RejectsParametersOutsideTheRfcRanges) {
  const Inputs in{text("password"), text("somesaltsomesalt"), {}, {}};
  struct Bad {
    Argon2idParams params;
    const char* error;
  };
  const Bad cases[] = {
      {{0, 64, 1, 32}, "argon2id: Time cost is too small"},
      {{1, 64, 0, 32}, "argon2id: Too few lanes"},
      {{1, 0xFFFFFFFFu, 0x1000000, 32}, "argon2id: Too many lanes"},
      {{1, 31, 4, 32}, "argon2id: Memory cost is too small"},
      {{1, 7, 1, 32}, "argon2id: Memory cost is too small"},
      {{1, 8, 4, 32}, "argon2id: Memory cost is too small"},
      {{1, 64, 1, 3}, "argon2id: Output is too short"},
      {{0, 7, 1, 3}, "argon2id: Output is too short"},
  };
  for (const Bad& b : cases) {
    auto tag = argon2idHash(in.password, in.salt, in.secret, in.ad, b.params);
    ASSERT_FALSE(tag.has_value());
    EXPECT_EQ(tag.error().message(), b.error);
  }
}

// The core refuses what the threaded hash refuses, with the same words, and
// a working memory or a tag buffer that does not fit the parameters.
TEST(Argon2id, OnTheCallingThreadRefusesWhatDoesNotFit) {
  const Bytes pw = text("password"), salt = text("somesaltsomesalt");
  const argon2::Inputs in{pw, salt, {}, {}};
  std::vector<argon2::Block> memory(64);
  Bytes tag(32);
  struct Bad {
    Argon2idParams params;
    std::size_t blocks;
    std::size_t tagBytes;
    const char* error;
  };
  const Bad cases[] = {
      {{0, 64, 1, 32}, 64, 32, "argon2id: Time cost is too small"},
      {{1, 7, 1, 32}, 64, 32, "argon2id: Memory cost is too small"},
      {{1, 64, 1, 32}, 63, 32, "argon2id: 64 KiB of working memory needed, 63 given"},
      {{1, 64, 1, 32}, 64, 31, "argon2id: the tag buffer does not match the tag length"},
  };
  for (const Bad& b : cases) {
    const auto done = argon2::hashOnCallingThread(in, b.params, Argon2Kernel::kAuto,
                                                  std::span(memory).first(b.blocks), std::span(tag).first(b.tagBytes));
    ASSERT_FALSE(done.has_value()) << b.error;
    EXPECT_EQ(done.error().message(), b.error);
  }
}

// kAuto (what the engine uses) runs the best kernel on offer.
TEST(Argon2id, AutomaticKernelChoice) {
  const Inputs in{filled(32, 0x01), filled(16, 0x02), filled(8, 0x03), filled(12, 0x04)};
  EXPECT_EQ(ours(in, {3, 32, 4, 32}, {}), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
  EXPECT_TRUE(argon2KernelAvailable(Argon2Kernel::kAuto));
  EXPECT_TRUE(argon2KernelAvailable(Argon2Kernel::kPortable));
  EXPECT_TRUE(argon2KernelAvailable(argon2BestKernel()));
  EXPECT_NE(argon2BestKernel(), Argon2Kernel::kAuto);
  if (argon2KernelAvailable(Argon2Kernel::kAvx512)) {
    EXPECT_EQ(argon2BestKernel(), Argon2Kernel::kAvx512);
  }
}

// Memory that cannot be had is an error, not a crash: run in a child whose
// address space is capped just above what it already uses. The engine's own
// size, and a larger one.
TEST(Argon2id, MemoryThatCannotBeHadIsAnError) {
  struct Want {
    Argon2idParams params;
    const char* error;
  };
  std::vector<Want> cases = {
      {{8, 262144, 4, 64}, "argon2id: cannot allocate 262144 KiB of working memory"},
  };
#if !defined(KRV99_ASAN)  // the sanitizer's own reservations defeat this cap
  cases.push_back({{1, 1u << 20, 4, 32}, "argon2id: cannot allocate 1048576 KiB of working memory"});
#endif
  for (const Want& c : cases) {
    const int status = test::inChildWithLittleMemory(64, [&c] {
      const Bytes pw = text("password"), salt = text("somesaltsomesalt");
      auto tag = argon2idHash(pw, salt, {}, {}, c.params);
      // Busy: memory others hold now may be free later.
      return !tag && tag.error().message() == c.error && tag.error().kind() == ErrorKind::busy ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << c.error;
  }
}

TEST(Argon2idInterrupt, RequestedBeforeTheCallStopsIt) {
  const std::atomic<bool> stop{true};
  const Bytes pw = text("password"), salt = text("somesaltsomesalt");
  auto tag = argon2idHash(pw, salt, {}, {}, {1, 64, 1, 32}, {.stop = &stop});
  ASSERT_FALSE(tag.has_value());
  EXPECT_EQ(tag.error().message(), "interrupted");
}

// A hash that would run for minutes, interrupted while it runs, ends with the
// error and leaves every thread behind it finished (the call returns).
TEST(Argon2idInterrupt, RequestedWhileRunningEndsTheHash) {
  for (unsigned threads : {1u, 2u}) {
    std::atomic<bool> stop{false};
    std::thread interrupter([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.store(true);
    });
    const Bytes pw = text("password"), salt = text("somesaltsomesalt");
    auto tag = argon2idHash(pw, salt, {}, {}, {100000, 8192, 4, 32}, {Argon2Kernel::kAuto, threads, &stop});
    interrupter.join();
    ASSERT_FALSE(tag.has_value());
    EXPECT_EQ(tag.error().message(), "interrupted");
  }
}

}  // namespace
}  // namespace krv99
