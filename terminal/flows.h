// The interactive generate and derive flows. Each ends the process with
// status 1 itself on a failure and returns after a completed run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krv99 {

void generateKRV99MnemonicWithMode(std::string_view mode, std::int32_t wordCount, std::string passphrase,
                                   std::int32_t stretchFactor);
void generateMnemonicWithMode(std::string_view mode, std::int32_t wordCount, std::string passphrase);
void deriveKRV99MnemonicWithMode(std::string_view mode, std::int32_t wordCount, std::string passphrase,
                                 std::int32_t stretchFactor);
void deriveMnemonicWithMode(std::string_view mode, std::int32_t wordCount, std::string passphrase);

}  // namespace krv99
