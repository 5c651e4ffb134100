// Test-only program: the web service with a derivation gate of a chosen size,
// so that the busy reply can be reached with a handful of derivations.
// Usage: web_gate_server ADDRESS SLOTS WAITING
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "sandbox/sandbox.h"
#include "web/server.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  krv99::WebServerConfig config;
  config.plan = krv99::chooseListenPlan(argv[1], "internal", false);
  config.gate = {std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10),
                 std::chrono::minutes(10)};  // waiting never runs out here
  // Confined as the program's service is, so that its figures include it.
  config.confine = [] {
    const krv99::Confinement c = krv99::confineProcess();
    return krv99::ConfinementNote{krv99::confinementLine(c), krv99::fullyConfined(c)};
  };
  const krv99::Status served = krv99::startWebServer(config);
  std::fputs(served.error().message().c_str(), stderr);
  return 1;
}
