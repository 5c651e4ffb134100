#include "base/system.h"

#include <gtest/gtest.h>

#include <string_view>

namespace krv99 {
namespace {

// /proc/swaps as the kernel writes it: a header, then one line per area.
TEST(System, SwapListedOnlyWithAnArea) {
  const struct {
    std::string_view text;
    bool listed;
  } cases[] = {
      {"", false},
      {"Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n", false},
      {"Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority", false},
      {"Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n/swapfile                               file\t\t"
       "1048572\t\t0\t\t-2\n",
       true},
      {"Filename\tType\tSize\tUsed\tPriority\n/dev/sda2\tpartition\t8388604\t0\t-2\n/dev/zram0\tpartition\t1\t0\t100\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(swapListed(c.text), c.listed);
  }
}

}  // namespace
}  // namespace krv99
