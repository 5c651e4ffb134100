// The known-answer check that runs before the first derivation of a process.
//
// A miscompiled build, a wrong Argon2id kernel choice or a faulty processor
// would hand out other words with no sign of it, and a user's savings hang
// on those words. So before any secret is asked for, fixed inputs run through
// exactly the code the derivations use (Argon2id with the kernel this machine
// selected and its lane threads, BLAKE2b, HKDF-SHA256, the SHA-256 stretch,
// NFKD, PBKDF2-HMAC-SHA512, the BIP-39 encoding, the word pick) and the results
// are compared with values computed by independent implementations
// (vectors/make_known_answers.py). It costs about a millisecond.
#pragma once

#include <string_view>

#include "base/error.h"

namespace krv99 {

// Expected results, as lowercase hex or as words joined by single spaces.
struct KnownAnswers {
  std::string_view blake2b64;   // BLAKE2b, 64-byte digest
  std::string_view blake2b32;   // BLAKE2b, 32-byte digest (not a prefix of the above)
  std::string_view argon2id;    // Argon2id t=2, m=256 KiB, p=4, 64-byte tag
  std::string_view hkdfNoSalt;  // HKDF-SHA256 without salt, as the salt step uses it
  std::string_view hkdfSalted;  // HKDF-SHA256 with salt, 100 bytes (several blocks)
  std::string_view nfkd;           // NFKD of compatibility and composed characters
  std::string_view pbkdf2Sha512;   // PBKDF2-HMAC-SHA512, 3 iterations, one 64-byte block
  std::string_view bip39Encoding;  // BIP-39 words and checksum of 16 fixed bytes
  std::string_view stretch;     // three SHA-256 stretch rounds of a 64-byte key
  std::string_view wordPick;    // the golden-ratio word pick of fixed entropy, 12 words
};

// The values compiled into the program.
extern const KnownAnswers kBuiltInKnownAnswers;

// Runs the check against kBuiltInKnownAnswers once per process and returns
// the cached outcome to every later caller; concurrent first callers wait for
// the one run. Loads the word list (the word pick needs it); a load failure is
// returned as is. On a mismatch the error names the failing computation and
// says that this build or this machine computes wrongly.
Status knownAnswerCheck();

// One uncached run against `expected`: for tests, which break one value to
// see the refusal. The program has no way to change the table or skip the
// check.
Status knownAnswerCheck(const KnownAnswers& expected);

}  // namespace krv99
