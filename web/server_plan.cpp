#include "web/server_plan.h"

#include "base/strprintf.h"
#include "base/text.h"
#include "web/addresses.h"
#include "web/http/http_text.h"

namespace krv99 {

ListenPlan chooseListenPlan(std::string_view listenAddr, std::string_view webMode, bool trustProxy) {
  if (!listenAddr.empty()) return {std::string(listenAddr), false};
  if (webMode == "external") return {"0.0.0.0:9990", false};
  return {"127.0.0.1:9990", trustProxy};
}

BoundFacts boundFacts(std::string_view address, std::string_view boundIp, int boundPort) {
  BoundFacts facts{std::string(address), boundPort, !isLoopbackAddress(boundIp), "127.0.0.1"};
  // Port 0, an empty port or a service name: the text is told the number.
  if (shownPort(address, -1) != boundPort) {
    if (const auto parts = splitHostPort(address)) {
      const bool v6 = parts->host.find(':') != std::string::npos;
      facts.listening = strprintf(v6 ? "[%s]:%d" : "%s:%d", parts->host.c_str(), boundPort);
    }
  }
  // Every interface takes 127.0.0.1 too; a single address only itself.
  if (boundIp != "0.0.0.0" && boundIp != "::") {
    facts.browserHost = boundIp.find(':') != std::string_view::npos ? concat({"[", boundIp, "]"}) : std::string(boundIp);
  }
  return facts;
}

}  // namespace krv99
