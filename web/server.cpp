#include "web/server.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_buffer.h"
#include "base/strprintf.h"
#include "base/system.h"
#include "base/text.h"
#include "derivation/engine.h"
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

void printBanner(const BoundFacts& bound, const std::string& accessToken, bool trustProxy,
                 const std::vector<std::string>& ips) {
  const char* token = accessToken.c_str();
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
  // Once here, not per request: the limits hold for the service's whole run.
  if (const std::string warning = unlockedMemoryWarning(); !warning.empty()) {
    printColored("   " + warning + "\n", colorYellow);
  }
  writeString(rule("─") + "\n");
  writeString("\n");
}

// Nobody holds the token of a service whose banner was lost: it serves
// nothing. The caller's exit status says why (the failed write, on
// standard error), so the error adds no text of its own.
Status outputWritten() {
  if (outputFailed()) return fail("");
  return {};
}

}  // namespace

WebServerConfig webServerConfigFor(std::string_view listenAddr, std::string_view webMode, bool trustProxy,
                                   EngineSettings engine) {
  WebServerConfig config;
  config.plan = chooseListenPlan(listenAddr, webMode, trustProxy);
  config.trustProxy = trustProxy;
  config.anyHost = webMode == "external" || trustProxy;
  config.engine = std::move(engine);
  return config;
}

Status startWebServer(WebServerConfig given) {
  // The config (the router keeps a view of its token), the gate and the
  // server outlive this call and are never freed: connection threads are
  // detached and may still use them when serving fails and the caller goes
  // on to end the process.
  static WebServerConfig* const kept = new WebServerConfig(std::move(given));
  WebServerConfig& config = *kept;
  // The same for the application salt, which the caller's buffer holds only
  // until the caller returns: a derivation still running then must not read
  // it freed.
  static SecretBuffer* const salt = new SecretBuffer(config.engine.applicationSalt);
  config.engine.applicationSalt = salt->view();
  if (const Status loaded = loadWordlist(); !loaded) {
    return fail("❌ Failed to load wordlist: " + loaded.error().message() + "\n");
  }
  if (config.token.empty()) {
    auto token = generateWebToken();
    if (!token) return fail("❌ Failed to generate access token: " + token.error().message() + "\n");
    config.token = std::move(*token);
  }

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
  static DerivationGate* const gate = new DerivationGate(
      size.slots != 0 ? size.slots : derivationSlots(usableProcessors(), memory), size.maxWaiting, size.maxWait);

  const ListenPlan& plan = config.plan;
  if (plan.forcedLocalhost) printColored("   🔒 Forced localhost only (secure behind reverse proxy)\n", colorGreen);

  // The socket is ours before any URL is shown or opened: a browser sent to
  // a port another process holds would get that process's page.
  const auto listener = openListener(plan.address);
  if (!listener) return fail("❌ Server error: " + listener.error().message() + "\n");
  std::string boundIp;
  int boundPort = -1;
  socketAddress(*listener, false, boundIp, boundPort);
  const BoundFacts bound = boundFacts(plan.address, boundIp, boundPort);

  const std::vector<std::string> ips = bound.external ? getLocalIPs() : std::vector<std::string>{};
  printBanner(bound, config.token, config.trustProxy, ips);
  if (Status written = outputWritten(); !written) return written;

  const std::string browserURL = strprintf("http://%s:%lld/?token=%s", bound.browserHost.c_str(),
                                           static_cast<long long>(bound.port), config.token.c_str());
  if (!openBrowser(browserURL)) writeString("   ⚠️  Could not auto-open browser\n");
  if (config.confine) {
    const ConfinementNote note = config.confine();
    printColored("   " + note.line + "\n", note.complete ? colorGreen : colorYellow);
  }
  writeString("   ⌨️  Press Ctrl+C to exit the server\n\n");
  if (Status written = outputWritten(); !written) return written;

  static HttpServer* const server =
      new HttpServer(config.limits, securityHeaders(),
                     makeRouter({gate, !config.anyHost && !bound.external, config.token, config.engine}));
  server->setBusyReply("application/json", std::string(encodeWebResponse(false, {}, kBusyMessage).view()));
  const Status served = server->serve(*listener);
  if (!served) return fail("❌ Server error: " + served.error().message() + "\n");
  // The server never closes itself; should its loop ever end in order, the
  // process still serves nothing more, so it waits for its end.
  while (true) pause();
}

}  // namespace krv99
