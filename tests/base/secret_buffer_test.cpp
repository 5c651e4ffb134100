/*
 * Tests SecretBuffer through a release observer that sees each block as it is freed. The fixture
 * resets the counters and installs the observer before each test, then removes it afterwards. Each
 * test then checks how many blocks were released and that none still held a nonzero byte.
 */
#include "base/secret_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace krv99 {
namespace {

// Records whether every released block read as zero at release time.
struct ReleaseLog {
  static inline int released = 0;
  static inline int dirty = 0;
  // Runs on each release and scans the block's whole capacity, not just its used size, so a stale
  // tail left past a shrink also counts as dirty.
  static void observe(const std::uint8_t* block, std::size_t capacity) {
    ++released;
    if (!std::all_of(block, block + capacity, [](std::uint8_t b) { return b == 0; })) ++dirty;
  }
};

class SecretBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseLog::released = ReleaseLog::dirty = 0;
    SecretBuffer::setReleaseObserver(&ReleaseLog::observe);
  }
  void TearDown() override { SecretBuffer::setReleaseObserver(nullptr); }
};

TEST_F(SecretBufferTest, EveryReleasedBlockIsZero) {
  {
    SecretBuffer a("correct horse battery staple");
    SecretBuffer b = std::move(a);                  // move leaves nothing behind in a
    EXPECT_TRUE(a.empty());
    b.append(std::string(10000, 'x'));              // growing releases the old block
    SecretBuffer c("other");
    c = std::move(b);                               // move-assign releases c's block
    c.resize(3);                                    // shrinking wipes the tail in place
    EXPECT_EQ(c.view(), "cor");
  }
  // Three releases happen: b's old block when it grows, c's "other" block on move-assign, and c's
  // last block at scope end. The moved-from a and b add none, and shrinking adds none.
  EXPECT_EQ(ReleaseLog::released, 3);
  EXPECT_EQ(ReleaseLog::dirty, 0);
}

TEST_F(SecretBufferTest, WipeEmptiesAndIsIdempotent) {
  SecretBuffer s("hunter22hunter22");
  s.wipe();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.data(), nullptr);
  s.wipe();
  // The second wipe finds no block, so the count stays at one.
  EXPECT_EQ(ReleaseLog::released, 1);
  EXPECT_EQ(ReleaseLog::dirty, 0);
}

TEST_F(SecretBufferTest, EditingOperations) {
  SecretBuffer s;
  s.push_back('a');
  s.push_back('b');
  s.pop_back();
  s.append(std::string_view("cd"));
  EXPECT_EQ(s.view(), "acd");
  SecretBuffer copy = s.clone();
  EXPECT_EQ(copy, s);
  SecretBuffer zeros(4);
  EXPECT_EQ(zeros.view(), std::string_view("\0\0\0\0", 4));
  SecretBuffer empty;
  empty.pop_back();
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace krv99
