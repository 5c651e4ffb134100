#include "web/http_text.h"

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

TEST(SplitHostPort, Forms) {
  struct Case {
    std::string address;
    std::string host;
    std::string port;
    std::string error;
  };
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
  const std::vector<Case> cases = {
      {"0.0.0.0:8080", 8080},  {"127.0.0.1:0", 0},     {"0.0.0.0", 9990},        {"localhost:http", 9990},
      {"[::1]:7000", 7000},    {":12abc", 12},         {"h:+80", 80},            {"h:-1", -1},
      {"h:", 9990},            {"h:99999", 99999},     {"h:99999999999999999999", 9990},
      {"h:-9223372036854775808", INT64_MIN},           {"a:b:80", 9990},
  };
  for (const Case& c : cases) EXPECT_EQ(shownPort(c.address, 9990), c.want) << c.address;
}

}  // namespace
}  // namespace krv99
