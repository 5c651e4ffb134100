// Small parsers for the text of HTTP requests and listen addresses, kept
// apart from the server so that their edge cases can be tested directly.
// Every rule on header text the transport applies lives here once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace krv99 {

// `s` without leading and trailing spaces and tabs, the only white space
// HTTP allows around a field value (trimSpace trims Unicode white space).
std::string_view trimSpacesAndTabs(std::string_view s);

// ASCII letters compared without regard to case; other bytes as they are.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// 0 to 15 for a hexadecimal digit of either case, -1 for anything else.
int hexDigit(char c);

// A Content-Length value (spaces and tabs around it allowed): 1 to 19
// decimal digits, nothing else. nullopt when it is not one.
std::optional<std::uint64_t> parseContentLength(std::string_view value);

// True when a Transfer-Encoding value is "chunked" alone, the one coding
// this server reads (any case, spaces and tabs around it allowed).
bool isChunkedCoding(std::string_view value);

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

// Finds where a request head ends in bytes that arrive in pieces. Lines end
// in LF, with or without CR before it; the head ends with the first empty
// line after the request line.
class HeadScanner {
 public:
  // `bytes` is everything received so far (earlier calls saw a prefix of
  // it). The offset just past the closing empty line once it is there.
  std::optional<std::size_t> scan(std::string_view bytes);
  // Complete lines seen so far, the request line included.
  std::size_t lines() const { return lines_; }

 private:
  std::size_t lineStart_ = 0;
  std::size_t lines_ = 0;
};

// True when a complete raw head frames its request beyond doubt (RFC 9112):
// every header line is "name: value" with a name of token characters
// directly followed by the colon, no line continues the one before it
// (obs-fold), no value holds a control character other than tab, and there
// is exactly one Host field, or at most one for a request older than
// HTTP/1.1. Anything else leaves a proxy and this server free to disagree
// on where the request ends, so it is refused with 400.
bool headIsWellFormed(std::string_view head);

// An absolute-form request target ("http://host:port/path?query", scheme
// "http" or "https" in any case) split into its authority ("host:port", as
// sent, user information included) and the origin form of the rest
// ("/path?query"; "/" for an empty path). nullopt for any other target.
struct AbsoluteTarget {
  std::string authority;
  std::string originForm;
};
std::optional<AbsoluteTarget> splitAbsoluteTarget(std::string_view target);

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
