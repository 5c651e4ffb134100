#include "web/addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace krv99 {
namespace {

// The dotted quad of an IPv4 or IPv4-mapped IPv6 address that is not a
// loopback address; nullopt for anything else.
std::optional<std::string> usableIPv4(const sockaddr* sa) {
  in_addr v4{};
  if (sa->sa_family == AF_INET) {
    v4 = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
  } else if (sa->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return std::nullopt;
    std::memcpy(&v4, v6.s6_addr + 12, 4);
  } else {
    return std::nullopt;
  }
  if ((ntohl(v4.s_addr) >> 24) == 127) return std::nullopt;  // 127.0.0.0/8
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::vector<std::string> getLocalIPs() {
  std::vector<std::string> ips;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {"127.0.0.1"};
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_netmask == nullptr) continue;
    if (auto ip = usableIPv4(ifa->ifa_addr)) ips.push_back(std::move(*ip));
  }
  freeifaddrs(list);

  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
      for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        auto ip = usableIPv4(ai->ai_addr);
        if (ip && std::find(ips.begin(), ips.end(), *ip) == ips.end()) ips.push_back(std::move(*ip));
      }
      freeaddrinfo(found);
    }
  }
  if (ips.empty()) ips.emplace_back("127.0.0.1");
  return ips;
}

}  // namespace krv99
