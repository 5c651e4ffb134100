// The web service: start-up (word list, token, banner, browser) and serving.
#pragma once

#include "web/gate.h"
#include "web/http/connection.h"
#include "web/server_plan.h"

namespace krv99 {

// Everything the service starts from.
struct WebServerConfig {
  ListenPlan plan;
  // The trust-proxy line; no warning for external access. (With it the
  // Host check is off too: see anyHost.)
  bool trustProxy = false;
  // Any Host header is served (external mode, or behind a proxy); otherwise
  // a loopback listener serves only loopback Host names.
  bool anyHost = false;
  GateSize gate;
  ConnectionLimits limits;
};

// The configuration the run-wide settings ask for.
WebServerConfig webServerConfigFromSettings();

// Loads the word list, makes the access token, prints the access URLs and
// serves until the process ends. Never returns.
[[noreturn]] void startWebServer(const WebServerConfig& config);
[[noreturn]] void startWebServer();

}  // namespace krv99
