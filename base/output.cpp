/*
 * Writes a whole text to a descriptor, retrying interrupted and partial writes; returns the
 * failing errno, else 0.
 */
#include "base/output.h"

#include <unistd.h>

#include <cerrno>

namespace krv99 {

int writeAll(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace krv99
