/*
 * Implements the text parsers for request heads, request targets and listen addresses. Each one
 * reads string_views over the caller's bytes and copies only the pieces it returns.
 * parseRawHeaders and headIsWellFormed both walk lines through nextLine, which accepts LF with or
 * without a CR before it. HeadScanner is the only part that keeps state: it remembers where its
 * last unfinished line began, so each call with a longer buffer resumes there instead of scanning
 * from the start.
 */
#include "web/http/http_text.h"

#include "base/text.h"

#include <charconv>
#include <optional>

namespace krv99 {
namespace {

// Query-component unescaping; nullopt for a malformed "%" escape.
std::optional<std::string> unescapeQuery(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // A "%" with fewer than two hex digits after it fails the whole component: "%4" at the end
      // gives lo = -1 and so nullopt, while "%2F" gives 2*16+15 = 47, a "/".
      const int hi = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // This skips the two hex digits; the loop's own ++i then moves past the last one.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The text of `rest` up to the first `separator` (all of it when there is
// none); `rest` moves past it and the separator.
std::string_view takeUntil(std::string_view& rest, char separator) {
  const std::size_t at = rest.find(separator);
  const std::string_view piece = rest.substr(0, at);
  // Without a separator the whole rest is consumed; otherwise the separator is dropped as well.
  // Taking from "a=1&b" at '&' gives "a=1" and leaves "b".
  rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + 1);
  return piece;
}

// The next line of `rest` without its LF and a CR before it.
std::string_view nextLine(std::string_view& rest) {
  std::string_view line = takeUntil(rest, '\n');
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// RFC 9110 token characters, which a field name consists of.
bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Tab is allowed because field values may contain it; DEL counts as a control character along
  // with bytes below 0x20.
  return (u < 0x20 && c != '\t') || u == 0x7f;
}

}  // namespace

std::string_view trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded, so a byte above 0x7F matches only itself.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint64_t> parseContentLength(std::string_view value) {
  const std::string_view digits = trimSpacesAndTabs(value);
  // Nineteen digits is the cap because the largest 19-digit number, 9999999999999999999, is below
  // 2^64 (18446744073709551615), so the running total below cannot overflow.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

bool isChunkedCoding(std::string_view value) { return equalsIgnoringCase(trimSpacesAndTabs(value), "chunked"); }

std::string firstQueryValue(std::string_view target, std::string_view key) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const std::string_view pair = takeUntil(query, '&');
    // Empty pairs such as those made by "&&" are skipped, and so is any pair containing ";".
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view rawKey = pair;
    std::string_view rawValue;
    if (const std::size_t eq = pair.find('='); eq != std::string_view::npos) {
      rawKey = pair.substr(0, eq);
      rawValue = pair.substr(eq + 1);
    }
    const auto k = unescapeQuery(rawKey);
    if (!k) continue;
    auto v = unescapeQuery(rawValue);
    if (!v) continue;
    // The key is compared after unescaping, so "?x+y=1" matches the key "x y" and yields "1".
    if (*k == key) return std::move(*v);
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> parseRawHeaders(std::string_view head) {
  std::vector<std::pair<std::string, std::string>> fields;
  // The request line is dropped, and header parsing starts on the next line.
  nextLine(head);  // the request line
  while (!head.empty()) {
    const std::string_view line = nextLine(head);
    if (line.empty()) break;  // end of the head
    // Continuation lines (obs-fold) are dropped rather than joined to the field before them.
    if (line.front() == ' ' || line.front() == '\t') continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    fields.emplace_back(std::string(line.substr(0, colon)), std::string(trimSpacesAndTabs(line.substr(colon + 1))));
  }
  return fields;
}

std::optional<std::size_t> HeadScanner::scan(std::string_view bytes) {
  // The search resumes at lineStart_, so `bytes` must extend what earlier calls saw. Traced on
  // "GET / HTTP/1.1\r\n\r\n": the first line runs to the LF at 15, so lineStart_ becomes 16. The
  // next line is just "\r" (length 1), which counts as empty, so the call returns 18.
  for (std::size_t nl; (nl = bytes.find('\n', lineStart_)) != std::string_view::npos;) {
    const std::size_t length = nl - lineStart_;
    const bool empty = length == 0 || (length == 1 && bytes[lineStart_] == '\r');
    lineStart_ = nl + 1;
    // An empty line before any other line is counted as a line rather than ending the head, so
    // "\r\n\r\n" ends at offset 4.
    if (empty && lines_ > 0) return lineStart_;
    ++lines_;
  }
  return std::nullopt;
}

bool headIsWellFormed(std::string_view head) {
  const std::string_view requestLine = nextLine(head);
  // Any request line that does not end in " HTTP/1.0" or " HTTP/0.9" is treated as HTTP/1.1 or
  // later and so must carry a Host field.
  const bool http11OrLater = !requestLine.ends_with(" HTTP/1.0") && !requestLine.ends_with(" HTTP/0.9");
  std::size_t hosts = 0;
  while (!head.empty()) {
    const std::string_view line = nextLine(head);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    // A missing colon, or one in the first position (an empty name), refuses the head outright,
    // where parseRawHeaders would only skip the line.
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
      if (!isTokenChar(c)) return false;  // also a line that begins with white space
    }
    for (const char c : line.substr(colon + 1)) {
      if (isControl(c)) return false;
    }
    if (equalsIgnoringCase(name, "Host")) ++hosts;
  }
  // Exactly one Host field always passes and two or more never do; none passes only for HTTP/1.0
  // or 0.9.
  return hosts == 1 || (hosts == 0 && !http11OrLater);
}

std::optional<AbsoluteTarget> splitAbsoluteTarget(std::string_view target) {
  const std::size_t colon = target.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = target.substr(0, colon);
  if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https")) return std::nullopt;
  std::string_view rest = target.substr(colon + 3);
  const std::size_t end = rest.find_first_of("/?#");
  AbsoluteTarget out{std::string(rest.substr(0, end)), "/"};
  if (out.authority.empty()) return std::nullopt;
  if (end != std::string_view::npos) {
    rest.remove_prefix(end);
    out.originForm = rest.front() == '/' ? std::string(rest) : concat({"/", rest});
  }
  return out;
}

Result<HostPort> splitHostPort(std::string_view address) {
  HostPort out;
  // The last colon separates the port. For "[::1]:8080", `end` is 4 and `i` is 5, so the host is
  // "::1" and the port is "8080".
  const std::size_t i = address.rfind(':');
  if (i == std::string_view::npos) return fail("missing port in address");
  // `j` and `k` are where the search for a stray bracket begins. In the bracketed form they start
  // past the opening and closing brackets, so only extra brackets are found.
  std::size_t j = 0;  // where the host part may not hold a bracket
  std::size_t k = 0;
  std::string_view host;
  if (address.front() == '[') {
    const std::size_t end = address.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    // "[::1]" with nothing after the bracket has no port.
    if (end + 1 == address.size()) return fail("missing port in address");
    if (end + 1 != i) {
      // Either ']' is followed by a colon elsewhere, or by something else.
      if (address[end + 1] == ':') return fail("too many colons in address");
      return fail("missing port in address");
    }
    host = address.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = address.substr(0, i);
    // An unbracketed IPv6 literal such as "::1:80" leaves colons in the host part and is refused.
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  if (address.find('[', j) != std::string_view::npos) return fail("unexpected '[' in address");
  if (address.find(']', k) != std::string_view::npos) return fail("unexpected ']' in address");
  out.host = std::string(host);
  out.port = std::string(address.substr(i + 1));
  return out;
}

std::int64_t shownPort(std::string_view listenAddress, std::int64_t fallback) {
  const auto parts = splitHostPort(listenAddress);
  if (!parts) return fallback;
  std::string_view p = trimSpacesAndTabs(parts->port);
  std::string number;  // optional "-", then the leading digits
  // from_chars does not accept a leading "+", so that sign is dropped while "-" is kept. "+8080"
  // gives 8080, "-1" gives -1, "80abc" gives 80, and "abc" gives the fallback.
  if (!p.empty() && (p.front() == '+' || p.front() == '-')) {
    if (p.front() == '-') number.push_back('-');
    p.remove_prefix(1);
  }
  std::size_t digits = 0;
  while (digits < p.size() && p[digits] >= '0' && p[digits] <= '9') ++digits;
  if (digits == 0) return fallback;
  number.append(p.substr(0, digits));
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A digit run too large for int64 makes from_chars report an error, and the fallback is
  // returned.
  if (ec != std::errc{} || end != number.data() + number.size()) return fallback;  // out of range
  return value;
}

}  // namespace krv99
