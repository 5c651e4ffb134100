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
      {"", "internal", false, {"127.0.0.1:9990", 9990, false, false}},
      {"", "external", false, {"0.0.0.0:9990", 9990, true, false}},
      {"", "external", true, {"0.0.0.0:9990", 9990, true, false}},
      {"", "internal", true, {"127.0.0.1:9990", 9990, false, true}},
      {"0.0.0.0:8080", "internal", false, {"0.0.0.0:8080", 8080, true, false}},
      {"127.0.0.1:8080", "external", true, {"127.0.0.1:8080", 8080, false, false}},
      {"localhost:8080", "internal", false, {"localhost:8080", 8080, true, false}},
      {"127.0.0.10:8080", "internal", false, {"127.0.0.10:8080", 8080, false, false}},
      {"0.0.0.0", "internal", false, {"0.0.0.0", 9990, true, false}},
      {"127.0.0.1:0", "internal", false, {"127.0.0.1:0", 0, false, false}},
      {"192.168.1.10:8080", "internal", false, {"192.168.1.10:8080", 8080, true, false}},
  };
  for (const Case& c : cases) {
    const ListenPlan got = chooseListenPlan(c.listen, c.mode, c.trustProxy);
    EXPECT_EQ(got.address, c.want.address) << c.listen;
    EXPECT_EQ(got.shownPort, c.want.shownPort) << c.listen;
    EXPECT_EQ(got.external, c.want.external) << c.listen;
    EXPECT_EQ(got.forcedLocalhost, c.want.forcedLocalhost) << c.listen;
  }
}

TEST(FillPlaceholders, EveryMarkerInOrder) {
  EXPECT_EQ(fillPlaceholders("{{TOKEN}}|{{VERSION}}|{{TOKEN}}", "t", "1.4.9"), "t|1.4.9|t");
  // Each pass works on the result of the one before.
  EXPECT_EQ(fillPlaceholders("{{TOKEN}}", "{{VERSION}}", "v"), "v");
  EXPECT_EQ(fillPlaceholders("{{VERSION}}", "t", "{{TOKEN}}"), "{{TOKEN}}");
  EXPECT_EQ(fillPlaceholders("{{ALLOWED_CHARS}}", "", ""), kPageAllowedChars);
  EXPECT_EQ(fillPlaceholders("{{TIMEZONES}}", "", ""), kPageTimezones);
  EXPECT_EQ(fillPlaceholders("{{TOKEN", "t", "v"), "{{TOKEN");
  EXPECT_EQ(kPageAllowedChars.size(), 68u);
  EXPECT_EQ(kPageTimezones.size(), 333u);
}

TEST(EmbeddedPage, AllFourMarkersAreFilled) {
  const auto page = embeddedPage();
  ASSERT_TRUE(page.has_value());
  const std::string filled = fillPlaceholders(*page, std::string(64, 'f'), "1.4.9");
  for (const char* marker : {"{{TOKEN}}", "{{VERSION}}", "{{ALLOWED_CHARS}}", "{{TIMEZONES}}"}) {
    EXPECT_EQ(filled.find(marker), std::string::npos) << marker;
  }
}

}  // namespace
}  // namespace krv99
