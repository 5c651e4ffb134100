#include "secret/secret.h"

#include "base/strprintf.h"
#include "base/unicode.h"

namespace krv99 {

bool isNumbersOnly(std::string_view text) noexcept {
  if (text.empty()) return false;
  // Only ASCII digits count; any other byte, including every byte of a
  // multi-byte sequence or an invalid one, is a non-digit.
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

namespace {

Status checkLengthAndDigits(std::string_view secret) {
  if (secret.size() < minSecretLength) {
    return fail(strprintf("secret must be at least %zu characters", minSecretLength), ErrorKind::invalidInput);
  }
  if (isNumbersOnly(secret)) {
    return fail("secret cannot be numbers only - please include letters or symbols", ErrorKind::invalidInput);
  }
  return {};
}

}  // namespace

Status validateSecret(std::string_view secret) {
  if (secret.size() > maxSecretLength) {
    return fail(strprintf("secret must be at most %zu bytes", maxSecretLength), ErrorKind::invalidInput);
  }
  Status asRead = checkLengthAndDigits(secret);
  if (asRead) return asRead;
  // The engine derives from the NFKD form. A secret that meets the rules in
  // that form but not as typed (two ligatures that expand, "㍻㍻") gives
  // words at a terminal that reads it in NFKD; taking either form on every
  // path keeps such words recoverable everywhere, and refuses only a secret
  // that breaks the rules both ways.
  SecretBuffer normalised = nfkd(secret);
  const bool normalisedPasses = checkLengthAndDigits(normalised.view()).has_value();
  normalised.wipe();
  if (normalisedPasses) return {};
  return asRead;
}

Status validatePassphrase(std::string_view passphrase) {
  if (passphrase.size() > maxSecretLength) {
    return fail(strprintf("passphrase must be at most %zu bytes", maxSecretLength), ErrorKind::invalidInput);
  }
  return {};
}

void zeroSecret(SecretBuffer* secret) noexcept {
  if (secret == nullptr || secret->empty()) return;
  secret->wipe();
}

}  // namespace krv99
