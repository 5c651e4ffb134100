// Where the server listens and what its banner shows, from the run-wide
// settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krv99 {

inline constexpr std::int64_t kDefaultPort = 9990;

struct ListenPlan {
  std::string address;         // what the server listens on
  std::int64_t shownPort;      // the port in the printed URLs and the browser URL
  bool external;               // print the address list (and the warning)
  bool forcedLocalhost;        // print the "Forced localhost only" line
};

// The first that applies: an explicit listen address, used unchanged (its
// port shown when it has one, access counted as external when the text
// contains "0.0.0.0" or lacks "127.0.0.1"); external mode on 0.0.0.0:9990;
// trust-proxy mode forced onto 127.0.0.1:9990; otherwise 127.0.0.1:9990.
ListenPlan chooseListenPlan(std::string_view listenAddr, std::string_view webMode, bool trustProxy);

}  // namespace krv99
