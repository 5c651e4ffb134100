/*
 * Answers which addresses belong to this machine. getLocalIPs gathers non-loopback IPv4 texts,
 * first from the interface list and then from resolving the host name, both filtered through
 * usableIPv4, and falls back to 127.0.0.1. isLoopbackAddress tests an address literal.
 * isLoopbackHost splits a Host value into a name and an optional decimal port, then accepts
 * localhost, ::1 or a 127.x.y.z dotted quad.
 */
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

#include "web/http/http_text.h"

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
    // A mapped address carries its IPv4 part in the last four bytes (::ffff:a.b.c.d).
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
  // If the interface list cannot be read, the host name lookup is skipped too and only loopback is
  // returned.
  if (getifaddrs(&list) != 0) return {"127.0.0.1"};
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // Entries with no address or no netmask are skipped.
    if (ifa->ifa_addr == nullptr || ifa->ifa_netmask == nullptr) continue;
    if (auto ip = usableIPv4(ifa->ifa_addr)) ips.push_back(std::move(*ip));
  }
  freeifaddrs(list);

  // The array is zeroed and one byte is held back, so the name stays terminated even if
  // gethostname truncates it.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
      for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        auto ip = usableIPv4(ai->ai_addr);
        // Resolver results are checked against everything listed so far, so an address already
        // found on an interface is not repeated.
        if (ip && std::find(ips.begin(), ips.end(), *ip) == ips.end()) ips.push_back(std::move(*ip));
      }
      freeaddrinfo(found);
    }
  }
  if (ips.empty()) ips.emplace_back("127.0.0.1");
  return ips;
}

bool isLoopbackAddress(std::string_view ip) {
  const std::string text(ip);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // s6_addr[12] is the first octet of the embedded IPv4 address.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool isLoopbackHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const std::size_t end = host.find(']');
    if (end == std::string_view::npos) return false;
    name = host.substr(1, end - 1);
    const std::string_view rest = host.substr(end + 1);
    // After ']' only nothing or ':' may follow, so "[::1]x" fails.
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
    if (name != "::1") return false;
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  // The port must be decimal digits, five at most, so "localhost:x" and "localhost:99999999" fail.
  // The value is not range-checked, so "99999" would pass.
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) || port.size() > 5) {
    return false;
  }
  if (name == "::1" || equalsIgnoringCase(name, "localhost")) return true;
  // Only a dotted quad: inet_pton takes no shorter forms.
  const std::string literal(name);
  in_addr v4{};
  return inet_pton(AF_INET, literal.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace krv99
