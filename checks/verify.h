#pragma once

namespace krv99 {

// Reads one mnemonic line, detects its scheme from the word count, checks the
// words and (BIP-39) the checksum. Exits with status 1 on any failure.
void verifyMnemonic();

}  // namespace krv99
