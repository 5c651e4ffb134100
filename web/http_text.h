// Small parsers for the text of HTTP requests and listen addresses, kept
// apart from the server so that their edge cases can be tested directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace krv99 {

// The first value of `key` in the query of a request target ("/path?a=1&b=2"),
// or "" when there is none. The query is split at "&"; a pair is "key=value"
// or just "key"; "+" reads as a space and "%XX" as that byte. A pair with a
// ";" in it, or with a malformed percent escape, is skipped entirely.
std::string firstQueryValue(std::string_view target, std::string_view key);

// The header fields of a raw request head (request line, header lines, blank
// line), as sent: values trimmed of spaces and tabs, nothing decoded, fields
// with empty values kept. Lines may end in CR LF or LF. Lines without a
// colon, or starting with white space, are skipped.
std::vector<std::pair<std::string, std::string>> parseRawHeaders(std::string_view head);

struct HostPort {
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
};

// Splits "host:port", "[v6]:port" or ":port" (an empty host). Errors are
// "missing port in address", "too many colons in address",
// "missing ']' in address", "unexpected '[' in address" and
// "unexpected ']' in address".
Result<HostPort> splitHostPort(std::string_view address);

// The port a listen address shows in the access URLs: its port part read as
// a signed decimal number from its start; `fallback` when the address does
// not split or its port part does not begin with a number.
std::int64_t shownPort(std::string_view listenAddress, std::int64_t fallback);

}  // namespace krv99
