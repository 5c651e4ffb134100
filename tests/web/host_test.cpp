#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/addresses.h"

namespace krv99 {
namespace {

TEST(IsLoopbackHost, NamesOfThisMachineOnly) {
  struct Case {
    std::string host;
    bool want;
  };
  const std::vector<Case> cases = {
      {"localhost", true},         {"LocalHost:9990", true},     {"127.0.0.1", true},
      {"127.0.0.1:9990", true},    {"127.1.2.3:80", true},       {"[::1]", true},
      {"[::1]:9990", true},        {"", false},                  {"evil.example", false},
      {"evil.example:9990", false}, {"localhost.evil.example", false}, {"127.0.0.1.evil.example", false},
      {"10.0.0.1:9990", false},    {"0.0.0.0", false},           {"127.1", false},
      {"[::2]:80", false},         {"::1", false},               {"localhost:", false},
      {"localhost:x", false},      {"[::1]x", false},            {"localhost:99999999", false},
  };
  // Each failure prints the host text, and the other rows still run. For example, "127.1" must
  // fail because only a full dotted quad counts, and "::1" must fail because a bare IPv6 literal
  // without brackets is not a valid host.
  for (const Case& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.want) << c.host;
}

TEST(IsLoopbackAddress, Literals) {
  EXPECT_TRUE(isLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(isLoopbackAddress("127.255.0.9"));
  EXPECT_TRUE(isLoopbackAddress("::1"));
  EXPECT_TRUE(isLoopbackAddress("::ffff:127.0.0.1"));
  EXPECT_FALSE(isLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(isLoopbackAddress("::"));
  EXPECT_FALSE(isLoopbackAddress("192.168.1.10"));
  EXPECT_FALSE(isLoopbackAddress("localhost"));
}

}  // namespace
}  // namespace krv99
