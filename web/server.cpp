#include "web/server.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "base/strprintf.h"
#include "base/system.h"
#include "base/text.h"
#include "terminal/terminal.h"
#include "web/addresses.h"
#include "web/browser.h"
#include "web/handlers.h"
#include "web/http/listener.h"
#include "web/http/server.h"
#include "web/server_plan.h"
#include "web/token.h"
#include "wordlist/wordlist.h"

namespace krv99 {
namespace {

void printBanner(const ListenPlan& plan, bool trustProxy, const std::vector<std::string>& ips) {
  const char* token = webToken.c_str();
  const long long port = static_cast<long long>(plan.shownPort);
  writeString("\n");
  printColored("🌐 WEB GUI STARTED\n", colorCyan);
  writeString(rule("─") + "\n");
  writeString(strprintf("   📍 Listening on: %s\n", plan.address.c_str()));
  writeString("   🔗 Access URLs (with token):\n");
  if (plan.external) {
    for (const std::string& ip : ips) writeString(strprintf("      • http://%s:%lld/?token=%s\n", ip.c_str(), port, token));
  }
  writeString(strprintf("      • http://127.0.0.1:%lld/?token=%s\n", port, token));
  writeString(strprintf("      • http://localhost:%lld/?token=%s\n", port, token));
  if (plan.external && !trustProxy) {
    printColored("   ⚠️  SECURITY WARNING: External access enabled!\n", colorRed);
    writeString("      • Use firewall rules to restrict access\n");
    writeString("      • Consider using HTTPS in production\n\n");
  }
  writeString(rule("─") + "\n");
  writeString("\n");
}

bool listensOnLoopback(int fd) {
  std::string ip;
  int port = 0;
  socketAddress(fd, false, ip, port);
  return isLoopbackAddress(ip);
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

  if (config.trustProxy) printColored("   🔓 Running in trust proxy mode - X-Forwarded-For trusted\n", colorYellow);

  // Sized now, from what the machine has before any request arrives.
  const GateSize& size = config.gate;
  DerivationGate gate(size.slots != 0 ? size.slots : derivationSlots(usableProcessors(), availableMemoryBytes()),
                      size.maxWaiting, size.maxWait);

  const ListenPlan& plan = config.plan;
  if (plan.forcedLocalhost) printColored("   🔒 Forced localhost only (secure behind reverse proxy)\n", colorGreen);
  const std::vector<std::string> ips = getLocalIPs();
  printBanner(plan, config.trustProxy, ips);

  const std::string browserURL =
      strprintf("http://127.0.0.1:%lld/?token=%s", static_cast<long long>(plan.shownPort), webToken.c_str());
  if (!openBrowser(browserURL)) writeString("   ⚠️  Could not auto-open browser\n");
  writeString("   ⌨️  Press Ctrl+C to exit the server\n\n");

  const auto listener = openListener(plan.address);
  if (!listener) exitWithError("❌ Server error: " + listener.error().message() + "\n", {}, ErrorStream::standardError);
  HttpServer server(config.limits, securityHeaders(),
                    makeRouter({&gate, !config.anyHost && listensOnLoopback(*listener)}));
  const Status served = server.serve(*listener);
  if (!served) exitWithError("❌ Server error: " + served.error().message() + "\n", {}, ErrorStream::standardError);
  // The server never closes itself; should its loop ever end in order, the
  // process still serves nothing more, so it waits for its end.
  while (true) pause();
}

}  // namespace krv99
