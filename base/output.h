// Raw output to a file descriptor. Each call hands its whole text to write(2)
// in one call (retrying only the rest of a partial write), so texts written by
// different threads interleave only between whole calls. Failures, including
// a closed pipe, are ignored: output is best effort and never ends the program.
#pragma once

#include <string_view>

namespace krv99 {

void writeAll(int fd, std::string_view text) noexcept;

}  // namespace krv99
