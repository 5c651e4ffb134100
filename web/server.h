// The web service: start-up (word list, token, banner, browser) and serving.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "derivation/engine.h"
#include "web/gate.h"
#include "web/http/connection.h"
#include "web/server_plan.h"

namespace krv99 {

// The banner's line about the process's confinement (without indent or
// colour); `complete` when nothing the kernel lacks was left out.
struct ConfinementNote {
  std::string line;
  bool complete = false;
};

// Everything the service starts from.
struct WebServerConfig {
  ListenPlan plan;
  // The access token every request but the public ones must carry; empty:
  // the service makes a fresh one at start.
  std::string token;
  // The run's application salt and debug sink for every derivation.
  EngineSettings engine;
  // The trust-proxy line; no warning for external access. (With it the
  // Host check is off too: see anyHost.)
  bool trustProxy = false;
  // Any Host header is served (external mode, or behind a proxy); otherwise
  // a loopback listener serves only loopback Host names.
  bool anyHost = false;
  GateSize gate;
  ConnectionLimits limits;
  // Confines the process once start-up is done (socket bound, banner
  // written, browser opener started, every file the service needs read):
  // returns the banner's line about it and whether the confinement is
  // complete. Unset: the service runs unconfined.
  std::function<ConfinementNote()> confine;
};

// The configuration the command line's --listen, --web-mode and
// --trust-proxy ask for, with the run's engine settings.
WebServerConfig webServerConfigFor(std::string_view listenAddr, std::string_view webMode, bool trustProxy,
                                   EngineSettings engine);

// Loads the word list, makes the access token unless the config has one,
// prints the access URLs and serves until the process ends. Returns only
// when the service cannot start or serve: the error's message is the line
// for standard error, empty when the reason is a failed write of the banner
// (the output's own failure, which its caller reports). Once per process.
Status startWebServer(WebServerConfig config);

}  // namespace krv99
