// Raw output to a file descriptor. Each call hands its whole text to write(2)
// in one call (retrying only the rest of a partial write), so texts written by
// different threads interleave only between whole calls. A failure, including
// a closed pipe, stops the write and is returned, never raised: output never
// ends the program, and callers for whom it is best effort ignore it.
#pragma once

#include <string_view>

namespace krv99 {

// 0 when all of `text` was written, else the errno of the failed write.
int writeAll(int fd, std::string_view text) noexcept;

}  // namespace krv99
