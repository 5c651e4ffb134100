// printf-style formatting into a std::string (g++ 12 has no std::format).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace krv99 {

__attribute__((format(printf, 1, 2))) inline std::string strprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  }
  va_end(args);
  return out;
}

}  // namespace krv99
