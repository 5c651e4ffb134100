// Run-wide settings. Written only by main, before any background thread
// exists (no lock guards them); read-only afterwards.
#pragma once

#include <string>
#include <string_view>

#include "base/wipe.h"

namespace krv99 {

// The build's version text, fixed by the build system.
inline constexpr std::string_view Version = KRV99_VERSION;

inline constexpr std::string_view kDefaultApplicationSalt = "PXL-42-FIXEDSEEDVALUE-ZQN";

// Bound into every KRV-99 salt; --custom-salt replaces it. A custom salt is
// as secret as a passphrase: its heap copies are wiped when released.
inline WipedString applicationSalt{kDefaultApplicationSalt};
// BIP-39 derivations print diagnostic lines (never a secret).
inline bool debugMode = false;
inline bool trustProxy = false;
inline std::string webMode = "internal";
inline std::string listenAddr;

}  // namespace krv99
