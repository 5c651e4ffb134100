#include "web/server.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <string>
#include <vector>

#include "base/settings.h"
#include "base/strprintf.h"
#include "base/system.h"
#include "base/text.h"
#include "terminal/terminal.h"
#include "web/addresses.h"
#include "web/api.h"
#include "web/browser.h"
#include "web/handlers.h"
#include "web/http/listener.h"
#include "web/http/server.h"
#include "web/server_plan.h"
#include "web/token.h"
#include "wordlist/wordlist.h"

namespace krv99 {
namespace {

void printBanner(const BoundFacts& bound, bool trustProxy, const std::vector<std::string>& ips) {
  const char* token = webToken.c_str();
  const long long port = static_cast<long long>(bound.port);
  writeString("\n");
  printColored("🌐 WEB GUI STARTED\n", colorCyan);
  writeString(rule("─") + "\n");
  writeString(strprintf("   📍 Listening on: %s\n", bound.listening.c_str()));
  writeString("   🔗 Access URLs (with token):\n");
  if (bound.external) {
    for (const std::string& ip : ips) writeString(strprintf("      • http://%s:%lld/?token=%s\n", ip.c_str(), port, token));
  }
  // The bound address itself (127.0.0.1 for every interface): on another
  // loopback address, 127.0.0.1 may be another process's port.
  writeString(strprintf("      • http://%s:%lld/?token=%s\n", bound.browserHost.c_str(), port, token));
  writeString(strprintf("      • http://localhost:%lld/?token=%s\n", port, token));
  if (bound.external && !trustProxy) {
    printColored("   ⚠️  SECURITY WARNING: External access enabled!\n", colorRed);
    writeString("      • Use firewall rules to restrict access\n");
    writeString("      • Consider using HTTPS in production\n\n");
  }
  writeString(rule("─") + "\n");
  writeString("\n");
}

// Nobody holds the token of a service whose banner was lost: it ends,
// saying on standard error that the write failed.
void endIfOutputFailed() {
  if (outputFailed()) std::exit(commandExitStatus());
}

}  // namespace

WebServerConfig webServerConfigFromSettings() {
  WebServerConfig config;
  config.plan = chooseListenPlan(listenAddr, webMode, trustProxy);
  config.trustProxy = trustProxy;
  config.anyHost = webMode == "external" || trustProxy;
  return config;
}

void startWebServer() { startWebServer(webServerConfigFromSettings()); }

void startWebServer(const WebServerConfig& config) {
  if (const Status loaded = loadWordlist(); !loaded) {
    exitWithError("❌ Failed to load wordlist: " + loaded.error().message() + "\n", {}, ErrorStream::standardError);
  }
  auto token = generateWebToken();
  if (!token) {
    exitWithError("❌ Failed to generate access token: " + token.error().message() + "\n", {},
                  ErrorStream::standardError);
  }
  webToken = std::move(*token);

  // Says what the mode changes. No forwarding header is read: the
  // per-address limits count connections, before any header has arrived.
  if (config.trustProxy) {
    printColored("   🔓 Running in trust proxy mode - any Host header accepted, X-Forwarded-For not read\n",
                 colorYellow);
  }

  // Sized now, from what the machine has before any request arrives.
  const GateSize& size = config.gate;
  // An address-space limit (ulimit -v) bounds the derivations as much as
  // the memory does: past it they fail to map their memory instead of
  // waiting for a place.
  const std::uint64_t memory = std::min(availableMemoryBytes(), addressSpaceLeftBytes());
  DerivationGate gate(size.slots != 0 ? size.slots : derivationSlots(usableProcessors(), memory),
                      size.maxWaiting, size.maxWait);

  const ListenPlan& plan = config.plan;
  if (plan.forcedLocalhost) printColored("   🔒 Forced localhost only (secure behind reverse proxy)\n", colorGreen);

  // The socket is ours before any URL is shown or opened: a browser sent to
  // a port another process holds would get that process's page.
  const auto listener = openListener(plan.address);
  if (!listener) exitWithError("❌ Server error: " + listener.error().message() + "\n", {}, ErrorStream::standardError);
  std::string boundIp;
  int boundPort = -1;
  socketAddress(*listener, false, boundIp, boundPort);
  const BoundFacts bound = boundFacts(plan.address, boundIp, boundPort);

  const std::vector<std::string> ips = bound.external ? getLocalIPs() : std::vector<std::string>{};
  printBanner(bound, config.trustProxy, ips);
  endIfOutputFailed();

  const std::string browserURL = strprintf("http://%s:%lld/?token=%s", bound.browserHost.c_str(),
                                           static_cast<long long>(bound.port), webToken.c_str());
  if (!openBrowser(browserURL)) writeString("   ⚠️  Could not auto-open browser\n");
  writeString("   ⌨️  Press Ctrl+C to exit the server\n\n");
  endIfOutputFailed();

  HttpServer server(config.limits, securityHeaders(),
                    makeRouter({&gate, !config.anyHost && !bound.external}));
  server.setBusyReply("application/json", std::string(encodeWebResponse(false, {}, kBusyMessage).view()));
  const Status served = server.serve(*listener);
  if (!served) exitWithError("❌ Server error: " + served.error().message() + "\n", {}, ErrorStream::standardError);
  // The server never closes itself; should its loop ever end in order, the
  // process still serves nothing more, so it waits for its end.
  while (true) pause();
}

}  // namespace krv99
