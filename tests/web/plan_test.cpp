/*
 * Table tests for how the server chooses where to listen and what it reports afterwards, plus the
 * filling of the page template. chooseListenPlan supplies a default address only when none is
 * given. boundFacts combines the requested address with what the socket actually bound.
 * fillPlaceholders replaces markers in a fixed sequence of passes, and every marker in the
 * embedded page must end up filled.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/page.h"
#include "web/server_plan.h"

namespace krv99 {
namespace {

TEST(ChooseListenPlan, Table) {
  struct Case {
    std::string listen;
    std::string mode;
    bool trustProxy;
    ListenPlan want;
  };
  const std::vector<Case> cases = {
      {"", "internal", false, {"127.0.0.1:9990", false}},
      {"", "external", false, {"0.0.0.0:9990", false}},
      {"", "external", true, {"0.0.0.0:9990", false}},
      {"", "internal", true, {"127.0.0.1:9990", true}},
      {"0.0.0.0:8080", "internal", false, {"0.0.0.0:8080", false}},
      {"127.0.0.1:8080", "external", true, {"127.0.0.1:8080", false}},
      {"localhost:8080", "internal", false, {"localhost:8080", false}},
      {"0.0.0.0", "internal", false, {"0.0.0.0", false}},
  };
  for (const Case& c : cases) {
    const ListenPlan got = chooseListenPlan(c.listen, c.mode, c.trustProxy);
    EXPECT_EQ(got.address, c.want.address) << c.listen;
    EXPECT_EQ(got.forcedLocalhost, c.want.forcedLocalhost) << c.listen;
  }
}

// What the banner and the browser are told comes from the bound socket.
TEST(BoundFacts, Table) {
  struct Case {
    std::string address, boundIp;
    int boundPort;
    BoundFacts want;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, {"127.0.0.1:8080", 8080, false, "127.0.0.1"}},
      {"127.0.0.1:0", "127.0.0.1", 41234, {"127.0.0.1:41234", 41234, false, "127.0.0.1"}},
      {"127.0.0.1:", "127.0.0.1", 41234, {"127.0.0.1:41234", 41234, false, "127.0.0.1"}},
      {"localhost:http-alt", "127.0.0.1", 8080, {"localhost:8080", 8080, false, "127.0.0.1"}},
      {"localhost:8080", "127.0.0.1", 8080, {"localhost:8080", 8080, false, "127.0.0.1"}},
      {"127.0.0.2:8080", "127.0.0.2", 8080, {"127.0.0.2:8080", 8080, false, "127.0.0.2"}},
      {"[::1]:8080", "::1", 8080, {"[::1]:8080", 8080, false, "[::1]"}},
      {"[::1]:0", "::1", 5000, {"[::1]:5000", 5000, false, "[::1]"}},
      {"0.0.0.0:8080", "::", 8080, {"0.0.0.0:8080", 8080, true, "127.0.0.1"}},
      {":0", "::", 5000, {":5000", 5000, true, "127.0.0.1"}},
      {"0.0.0.0:8080", "0.0.0.0", 8080, {"0.0.0.0:8080", 8080, true, "127.0.0.1"}},
      {"192.168.1.10:8080", "192.168.1.10", 8080, {"192.168.1.10:8080", 8080, true, "192.168.1.10"}},
  };
  for (const Case& c : cases) {
    const BoundFacts got = boundFacts(c.address, c.boundIp, c.boundPort);
    EXPECT_EQ(got.listening, c.want.listening) << c.address;
    EXPECT_EQ(got.port, c.want.port) << c.address;
    EXPECT_EQ(got.external, c.want.external) << c.address;
    EXPECT_EQ(got.browserHost, c.want.browserHost) << c.address;
  }
}

TEST(FillPlaceholders, EveryMarkerInOrder) {
  // Every occurrence of a marker is replaced, not just the first.
  EXPECT_EQ(fillPlaceholders("{{TOKEN}}|{{VERSION}}|{{TOKEN}}", "t", "1.4.9"), "t|1.4.9|t");
  // Each pass works on the result of the one before.
  EXPECT_EQ(fillPlaceholders("{{TOKEN}}", "{{VERSION}}", "v"), "v");
  // The token is filled before the version, so a version value that holds the token marker is
  // never filled in turn.
  EXPECT_EQ(fillPlaceholders("{{VERSION}}", "t", "{{TOKEN}}"), "{{TOKEN}}");
  EXPECT_EQ(fillPlaceholders("{{ALLOWED_CHARS}}", "", ""), kPageAllowedChars);
  EXPECT_EQ(fillPlaceholders("{{TIMEZONES}}", "", ""), kPageTimezones);
  // An unclosed marker is left as plain text.
  EXPECT_EQ(fillPlaceholders("{{TOKEN", "t", "v"), "{{TOKEN");
  // Pinning the lengths makes any change to either embedded constant fail here.
  EXPECT_EQ(kPageAllowedChars.size(), 68u);
  EXPECT_EQ(kPageTimezones.size(), 333u);
}

TEST(EmbeddedPage, AllFourMarkersAreFilled) {
  const auto page = embeddedPage();
  ASSERT_TRUE(page.has_value());
  // The token has the 64-character length of a generated one.
  const std::string filled = fillPlaceholders(*page, std::string(64, 'f'), "1.4.9");
  for (const char* marker : {"{{TOKEN}}", "{{VERSION}}", "{{ALLOWED_CHARS}}", "{{TIMEZONES}}"}) {
    EXPECT_EQ(filled.find(marker), std::string::npos) << marker;
  }
}

}  // namespace
}  // namespace krv99
