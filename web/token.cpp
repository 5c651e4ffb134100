/*
 * Makes the run's access token from kernel randomness and checks a request's candidate against it:
 * tokenCandidate prefers the query value to the header, and tokenMatches compares equal-length
 * candidates in constant time.
 */
#include "web/token.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/bytes.h"
#include "base/secret_buffer.h"
#include "base/strprintf.h"
#include "web/http/http_text.h"

namespace krv99 {

Result<std::string> generateWebToken() {
  std::uint8_t bytes[32];
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked or be interrupted, so the loop resumes where it
  // stopped.
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before the wipe, which could change it.
      const int err = errno;
      secureWipe(bytes, sizeof bytes);
      return fail(strprintf("getrandom: %s", std::strerror(err)));
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string token = toHex(bytes);
  secureWipe(bytes, sizeof bytes);
  return token;
}

WipedString tokenCandidate(std::string_view target, std::string_view headerValue) {
  std::string query = firstQueryValue(target, "token");
  // The query copy may hold the token, so its whole capacity is wiped on return.
  const ScopedWipe wipeQuery(std::as_writable_bytes(std::span(query.data(), query.capacity())));
  return WipedString(query.empty() ? headerValue : std::string_view(query));
}

bool tokenMatches(std::string_view candidate, std::string_view token) noexcept {
  if (candidate.empty() || candidate.size() != token.size()) return false;
  return CRYPTO_memcmp(candidate.data(), token.data(), token.size()) == 0;
}

}  // namespace krv99
