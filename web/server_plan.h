// Where the server listens, from the run-wide settings, and what its banner
// shows once the listening socket is bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krv99 {

inline constexpr std::int64_t kDefaultPort = 9990;

struct ListenPlan {
  std::string address;   // what the server listens on
  bool forcedLocalhost;  // print the "Forced localhost only" line
};

// The first that applies: an explicit listen address, used unchanged;
// external mode on 0.0.0.0:9990; trust-proxy mode forced onto
// 127.0.0.1:9990; otherwise 127.0.0.1:9990.
ListenPlan chooseListenPlan(std::string_view listenAddr, std::string_view webMode, bool trustProxy);

// What the banner and the browser are told, from the address the socket was
// actually bound to: nothing printed before the bind can point anywhere but
// at our own socket.
struct BoundFacts {
  std::string listening;  // the listen address, with the port the kernel gave
  std::int64_t port;      // the bound port, in every URL
  bool external;          // not bound to a loopback address: address list and warning
  // Where the browser is sent, and the host of the banner's first fixed URL:
  // the bound address itself.
  std::string browserHost;
};

// `boundIp` and `boundPort` as getsockname tells them ("0.0.0.0" or "::" for
// every interface).
BoundFacts boundFacts(std::string_view address, std::string_view boundIp, int boundPort);

}  // namespace krv99
