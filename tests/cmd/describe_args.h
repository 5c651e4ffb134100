// Readable, stable test names for cases keyed by an argument list: the
// arguments joined by spaces, with characters that test runners mangle shown
// as '?' ('' for an empty argument).
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace krv99 {

inline std::string describeArgs(const std::vector<std::string_view>& args) {
  if (args.empty()) return "(none)";
  std::string out;
  for (const std::string_view arg : args) {
    if (!out.empty()) out += ' ';
    if (arg.empty()) out += "''";
    for (const char c : arg) {
      const bool plain =
          std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-=.:_+ ").find(c) != std::string_view::npos;
      out += plain ? c : '?';
    }
  }
  return out;
}

}  // namespace krv99
