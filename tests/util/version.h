// The version the program under test was built with, as CMake's project
// version hands it to the tests (the Python tests get it as KRV99_VERSION).
#pragma once

#include <string>
#include <string_view>

namespace krv99::test {

inline constexpr std::string_view kVersion = KRV99_TEST_VERSION;

// `text` with every "@KRV99_VERSION@" replaced by the version: how the texts
// kept beside the tests name it.
inline std::string withVersion(std::string text) {
  static constexpr std::string_view marker = "@KRV99_VERSION@";
  for (std::size_t pos = 0; (pos = text.find(marker, pos)) != std::string::npos; pos += kVersion.size()) {
    text.replace(pos, marker.size(), kVersion);
  }
  return text;
}

}  // namespace krv99::test
