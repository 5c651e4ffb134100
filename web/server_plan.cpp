#include "web/server_plan.h"

#include "web/http/http_text.h"

namespace krv99 {

ListenPlan chooseListenPlan(std::string_view listenAddr, std::string_view webMode, bool trustProxy) {
  if (!listenAddr.empty()) {
    const bool external = listenAddr.find("0.0.0.0") != std::string_view::npos ||
                          listenAddr.find("127.0.0.1") == std::string_view::npos;
    return {std::string(listenAddr), shownPort(listenAddr, kDefaultPort), external, false};
  }
  if (webMode == "external") return {"0.0.0.0:9990", kDefaultPort, true, false};
  if (trustProxy) return {"127.0.0.1:9990", kDefaultPort, false, true};
  return {"127.0.0.1:9990", kDefaultPort, false, false};
}

}  // namespace krv99
