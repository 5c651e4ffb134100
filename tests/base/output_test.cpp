#include "base/output.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace krv99 {
namespace {

TEST(WriteAll, WritesEverythingOrReportsTheFailure) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text(32 * 1024, 'x');  // fits in the pipe: no reader needed
  EXPECT_EQ(writeAll(fds[1], text), 0);
  close(fds[1]);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, text);
  EXPECT_EQ(writeAll(fds[1], "closed"), EBADF);
  EXPECT_EQ(writeAll(-1, ""), 0);  // nothing to write, nothing to fail
}

}  // namespace
}  // namespace krv99
