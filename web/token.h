// The run's access token and its check.
//
// The token is 32 bytes from the kernel's random source as 64 lowercase hex
// digits. A request carries it in the query parameter "token" or, when that is
// missing or empty, in the header "X-Access-Token". A non-empty query value
// always decides, even when the header holds the right token.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/wipe.h"

namespace krv99 {

// 64 lowercase hex digits of fresh kernel randomness.
Result<std::string> generateWebToken();

// The candidate a request offers: the first "token" query value of its
// target, or when that is empty the first X-Access-Token header value. Held
// in wiped memory: a candidate is often the token itself.
WipedString tokenCandidate(std::string_view target, std::string_view headerValue);

// True when `candidate` equals `token`. Empty candidates and candidates of
// another length fail at once; otherwise every byte is compared, with no
// early exit, so the time taken does not depend on where they differ.
bool tokenMatches(std::string_view candidate, std::string_view token) noexcept;

}  // namespace krv99
