// The build's version text, fixed by the build system.
#pragma once

#include <string_view>

namespace krv99 {

inline constexpr std::string_view Version = KRV99_VERSION;

}  // namespace krv99
