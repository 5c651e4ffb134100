/*
 * Pins down, row by row, how the request-text helpers read raw bytes before any handler sees them:
 * where a query value or header field comes from, which heads are refused as ambiguous, where a
 * head ends as bytes trickle in, and how addresses, ports and targets split. The rows at the edges
 * (empty, repeated, malformed, overflowing input) fix behaviour that a change could alter without
 * any other test noticing.
 */
#include "web/http/http_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krv99 {
namespace {

TEST(FirstQueryValue, Rules) {
  struct Case {
    std::string target;
    std::string want;
  };
  // The first pair whose unescaped key equals the name wins, even when its value is empty. A pair
  // with a bad escape or a semicolon is skipped whole, and a pair with no '=' gives an empty
  // result. Only the first '=' splits, so "token==x" gives "=x".
  const std::vector<Case> cases = {
      {"/", ""},
      {"/?token=abc", "abc"},
      {"/x?a=1&token=abc&token=def", "abc"},   // the first value
      {"/?token=&token=def", ""},               // an empty first value stays empty
      {"/?token", ""},
      {"/?tok%65n=a%62c", "abc"},               // keys and values are unescaped
      {"/?token=a+b%20c", "a b c"},
      {"/?token=%zz&token=abc", "abc"},         // a malformed escape drops its pair
      {"/?token=abc%", ""},
      {"/?token=abc;x=1&token=def", "def"},     // so does a semicolon
      {"/?a=b=c&token==x", "=x"},
      {"/?&&token=abc&", "abc"},
      {"/?TOKEN=abc", ""},                      // names are case-sensitive
  };
  for (const Case& c : cases) EXPECT_EQ(firstQueryValue(c.target, "token"), c.want) << c.target;
}

TEST(ParseRawHeaders, AsSent) {
  // Fields come back as sent: no case folding, no unescaping, and only the outer white space of
  // values trimmed. Bare LF ends a line like CRLF. The request line, lines starting with white
  // space, lines with no colon and everything after the first empty line are not fields.
  const std::string head =
      "GET /x HTTP/1.1\r\n"
      "Host: a\r\n"
      "X-Access-Token:   %61bc  \r\n"
      "Empty:\r\n"
      "bare: lf\n"
      " folded continuation\r\n"
      "no colon\r\n"
      "X-ACCESS-TOKEN: second\r\n"
      "\r\n"
      "Body: not a header\r\n";
  const auto fields = parseRawHeaders(head);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Host", "a"}, {"X-Access-Token", "%61bc"}, {"Empty", ""}, {"bare", "lf"}, {"X-ACCESS-TOKEN", "second"}};
  EXPECT_EQ(fields, want);
}

// Heads a proxy and this server could split differently are refused whole.
TEST(HeadIsWellFormed, Framing) {
  struct Case {
    std::string name;
    std::string head;
    bool want;
  };
  const std::string get = "GET / HTTP/1.1\r\n";
  // Accepted: bare LF endings, tabs and bytes above 0x7f in values, and HTTP/1.0 without Host.
  // Refused: white space before the colon, obs-fold, NUL, bare CR or DEL in a value, a name with a
  // space, an empty name, a line with no colon, HTTP/1.1 without Host, and a second Host field in
  // either version. Host names are compared without regard to case.
  const std::vector<Case> cases = {
      {"plain", get + "Host: a\r\nContent-Length: 5\r\n\r\n", true},
      {"bare line feeds", "GET / HTTP/1.1\nHost: a\n\n", true},
      {"tab in a value", get + "Host: a\r\nX: a\tb\r\n\r\n", true},
      {"bytes above ASCII in a value", get + "Host: a\r\nX: \xc3\xa9\r\n\r\n", true},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", true},
      {"space before the colon", get + "Host: a\r\nContent-Length : 5\r\n\r\n", false},
      {"tab before the colon", get + "Host: a\r\nTransfer-Encoding\t: chunked\r\n\r\n", false},
      {"obs-fold", get + "Host: a\r\nX: a\r\n  b\r\n\r\n", false},
      {"NUL in a value", get + "Host: a\r\nX: a" + '\0' + "b\r\n\r\n", false},
      {"bare CR in a value", get + "Host: a\r\nX: a\rb\r\n\r\n", false},
      {"DEL in a value", get + "Host: a\r\nX: a\x7f\r\n\r\n", false},
      {"space in a name", get + "Host: a\r\nX Y: 1\r\n\r\n", false},
      {"no colon", get + "Host: a\r\nnothing\r\n\r\n", false},
      {"empty name", get + "Host: a\r\n: 1\r\n\r\n", false},
      {"HTTP/1.1 without Host", get + "X: 1\r\n\r\n", false},
      {"two Host fields", get + "Host: a\r\nhost: a\r\n\r\n", false},
      {"two Host fields in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(headIsWellFormed(c.head), c.want) << c.name;
}

TEST(HeadScanner, FindsTheEndAsBytesArrive) {
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string bytes = head + "body";
  HeadScanner scanner;
  // The same scanner is fed growing prefixes of one buffer, as a reader would be after each
  // receive. Every prefix up to one byte short of the head, including one missing only the final
  // LF, must report no end yet.
  for (std::size_t n = 0; n < head.size(); ++n) {
    EXPECT_FALSE(scanner.scan(std::string_view(bytes).substr(0, n)).has_value()) << n;
  }
  // The end is the offset just past the blank line: 16 + 9 + 2 = 27 bytes, which leaves "body" for
  // the caller. lines() counts the request line and the Host line but not the blank line.
  EXPECT_EQ(scanner.scan(bytes), head.size());
  EXPECT_EQ(scanner.lines(), 2u);
  // An empty line before the request line does not end the head.
  HeadScanner leading;
  EXPECT_FALSE(leading.scan("\r\nGET / HTTP/1.1\r\n").has_value());
  HeadScanner bare;
  // With bare LF the end is again just past the blank line: 15 + 8 + 1 = 24 bytes, which leaves
  // "rest".
  EXPECT_EQ(bare.scan("GET / HTTP/1.1\nHost: a\n\nrest"), 24u);
}

TEST(ParseContentLength, DigitsOnly) {
  // Surrounding spaces and tabs are allowed. Nineteen nines parse, while the value one digit
  // longer is refused.
  EXPECT_EQ(parseContentLength("0"), 0u);
  EXPECT_EQ(parseContentLength(" \t42 "), 42u);
  EXPECT_EQ(parseContentLength("9999999999999999999"), 9999999999999999999u);
  // No sign, base prefix, inner separator or empty value is taken. These inputs must give nullopt
  // rather than a partial number.
  for (const char* bad : {"", " ", "-5", "+5", "0x10", "1 2", "1,2", "10000000000000000000"}) {
    EXPECT_FALSE(parseContentLength(bad).has_value()) << bad;
  }
}

TEST(SplitHostPort, Forms) {
  struct Case {
    std::string address;
    std::string host;
    std::string port;
    std::string error;
  };
  // Splits at the one colon outside brackets. Brackets are stripped, and inside them colons and a
  // zone may appear. The host or the port may be empty, and the port stays text, so a service name
  // like "http" passes. Each error is an exact string: extra colons, text after ']' other than
  // ':', a missing ']', or a stray bracket.
  const std::vector<Case> cases = {
      {"127.0.0.1:8080", "127.0.0.1", "8080", ""},
      {":8080", "", "8080", ""},
      {"localhost:http", "localhost", "http", ""},
      {"0.0.0.0:", "0.0.0.0", "", ""},
      {"[::1]:9990", "::1", "9990", ""},
      {"[fe80::1%eth0]:1", "fe80::1%eth0", "1", ""},
      {"0.0.0.0", "", "", "missing port in address"},
      {"", "", "", "missing port in address"},
      {"::1:80", "", "", "too many colons in address"},
      {"[::1]", "", "", "missing port in address"},
      {"[::1]x:80", "", "", "missing port in address"},
      {"[::1]:80:1", "", "", "too many colons in address"},
      {"[::1:80", "", "", "missing ']' in address"},
      {"a[b:80", "", "", "unexpected '[' in address"},
      {"a]b:80", "", "", "unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    const auto got = splitHostPort(c.address);
    if (c.error.empty()) {
      // The streamed message reads error(), and gtest builds it only when the assertion fails, so
      // error() is never read on a value.
      ASSERT_TRUE(got.has_value()) << c.address << ": " << got.error().message();
      EXPECT_EQ(got->host, c.host) << c.address;
      EXPECT_EQ(got->port, c.port) << c.address;
    } else {
      ASSERT_FALSE(got.has_value()) << c.address;
      EXPECT_EQ(got.error().message(), c.error) << c.address;
    }
  }
}

TEST(ShownPort, FromTheListenAddress) {
  struct Case {
    std::string address;
    std::int64_t want;
  };
  // The port is read as a leading signed integer. Trailing junk is ignored (":12abc" gives 12), a
  // sign is honoured, and numbers above 65535 are shown as they are. The fallback 9990 is used
  // when the port is missing, empty, has no leading digits or does not fit in int64, or when the
  // address does not split at all ("a:b:80").
  const std::vector<Case> cases = {
      {"0.0.0.0:8080", 8080},  {"127.0.0.1:0", 0},     {"0.0.0.0", 9990},        {"localhost:http", 9990},
      {"[::1]:7000", 7000},    {":12abc", 12},         {"h:+80", 80},            {"h:-1", -1},
      {"h:", 9990},            {"h:99999", 99999},     {"h:99999999999999999999", 9990},
      {"h:-9223372036854775808", INT64_MIN},           {"a:b:80", 9990},
  };
  for (const Case& c : cases) EXPECT_EQ(shownPort(c.address, 9990), c.want) << c.address;
}

TEST(SplitAbsoluteTarget, AuthorityAndOriginForm) {
  struct Case {
    std::string target;
    bool absolute;
    std::string authority, originForm;
  };
  // A target is absolute only with http or https, in any case, and a non-empty authority. The
  // authority runs to the first '/' or '?' and keeps userinfo and port. An empty path becomes "/"
  // with the query kept. Origin-form, "*", other schemes and authority-form all give nullopt.
  const std::vector<Case> cases = {
      {"http://evil.example/health", true, "evil.example", "/health"},
      {"HTTPS://127.0.0.1:9990/?token=t", true, "127.0.0.1:9990", "/?token=t"},
      {"http://[::1]:80", true, "[::1]:80", "/"},
      {"http://localhost?token=t", true, "localhost", "/?token=t"},
      {"http://user@evil.example/x", true, "user@evil.example", "/x"},
      {"/health", false, "", ""},
      {"*", false, "", ""},
      {"ftp://evil.example/", false, "", ""},
      {"http:///health", false, "", ""},
      {"evil.example:80", false, "", ""},
  };
  for (const Case& c : cases) {
    const auto got = splitAbsoluteTarget(c.target);
    ASSERT_EQ(got.has_value(), c.absolute) << c.target;
    if (!got) continue;
    EXPECT_EQ(got->authority, c.authority) << c.target;
    EXPECT_EQ(got->originForm, c.originForm) << c.target;
  }
}

}  // namespace
}  // namespace krv99
