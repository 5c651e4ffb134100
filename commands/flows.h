// The interactive generate and derive flows. Each ends the process with
// status 1 itself on a failure and returns after a completed run. The
// passphrase given on the command line (empty: the flow asks for one) is
// wiped with the buffer when the flow ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/secret_buffer.h"

namespace krv99 {

void generateKRV99MnemonicWithMode(std::string_view mode, std::int32_t wordCount, SecretBuffer passphrase,
                                   std::int32_t stretchFactor);
void generateMnemonicWithMode(std::string_view mode, std::int32_t wordCount, SecretBuffer passphrase);
void deriveKRV99MnemonicWithMode(std::string_view mode, std::int32_t wordCount, SecretBuffer passphrase,
                                 std::int32_t stretchFactor);
void deriveMnemonicWithMode(std::string_view mode, std::int32_t wordCount, SecretBuffer passphrase);

namespace detail {
// The word count typed at the generate prompt: a decimal integer at the start
// of `answer` (optional sign, then digits, the rest ignored), or `fallback`
// for an empty answer, one that does not start with a number, or a number
// that does not fit 32 bits.
std::int32_t parseWordCountAnswer(std::string_view answer, std::int32_t fallback);
}  // namespace detail

}  // namespace krv99
