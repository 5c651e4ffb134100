/*
 * Opens a listening TCP socket for a "host:port" text, with error messages that name the address
 * and the step that failed. openListener splits the address and reads the port as a signed number
 * or as a tcp service name. It then resolves the host to a literal or a looked-up address,
 * preferring IPv4. An empty or unspecified host binds every interface: one IPv6 socket that also
 * accepts IPv4 when the kernel can create IPv6 sockets, otherwise an IPv4 socket. The descriptor
 * it returns is already listening with a SOMAXCONN backlog and is marked close-on-exec.
 */
#include "web/http/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/strprintf.h"
#include "web/http/connection.h"
#include "web/http/http_text.h"

namespace krv99 {
namespace {

// System error texts in the lower-case form the other messages use.
std::string errnoText(int err) {
  std::string text = std::strerror(err);
  // Only the first letter is lowered: "Address already in use" becomes "address already in use".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The port number of a port text; a decimal number with an optional sign, or
// a service name.
Result<int> parsePort(const std::string& port) {
  // An empty port is 0, for which bind lets the kernel choose a port.
  if (port.empty()) return 0;
  std::string_view digits = port;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign has no digits, so it is not numeric and goes to the service lookup.
  bool numeric = !digits.empty();
  long long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      numeric = false;
      break;
    }
    // Accumulation stops once the value passes 65536, so a long digit run cannot overflow yet
    // still ends out of range. For "99999999999999999999" the value stops at 99999 and gets
    // "invalid port".
    if (value <= 65536) value = value * 10 + (c - '0');
  }
  if (!numeric) {
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    // A non-numeric port is looked up as a tcp service ("http" gives 80). The entry holds the port
    // in network byte order, hence ntohs.
    if (getservbyname_r(port.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
      return static_cast<int>(ntohs(static_cast<std::uint16_t>(found->s_port)));
    }
    return fail(strprintf("lookup tcp/%s: unknown port", port.c_str()));
  }
  // "-0" is accepted as port 0; any other negative value fails the range check.
  if (negative && value != 0) value = -value;
  if (value < 0 || value > 65535) return fail(strprintf("address %s: invalid port", port.c_str()));
  return static_cast<int>(value);
}

struct Endpoint {
  sockaddr_storage addr{};
  socklen_t length = 0;
  bool wildcard = false;
};

bool isWildcard(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == htonl(INADDR_ANY);
  }
  // Every family other than IPv4 is read as IPv6; this is only called on addresses that
  // getaddrinfo returned as IPv4 or IPv6.
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  return IN6_IS_ADDR_UNSPECIFIED(&v6);
}

// The address to bind for a host text: a literal, or the resolved name's
// first IPv4 address (its first address when it has no IPv4 one).
Result<Endpoint> resolveHost(const std::string& host) {
  Endpoint e;
  if (host.empty()) {
    e.wildcard = true;
    return e;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The host is first read as a numeric literal, and a name lookup happens only when it is not
  // one.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc == EAI_NONAME) {
    hints.ai_flags = 0;
    rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  }
  if (rc != 0) {
    return fail(strprintf("lookup %s: %s", host.c_str(), rc == EAI_NONAME ? "no such host" : gai_strerror(rc)));
  }
  const addrinfo* chosen = found;
  // The first IPv4 entry wins; when there is none, the first entry of the list is kept.
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
  }
  std::memcpy(&e.addr, chosen->ai_addr, chosen->ai_addrlen);
  e.length = chosen->ai_addrlen;
  freeaddrinfo(found);
  e.wildcard = isWildcard(e.addr);
  return e;
}

std::string endpointText(const sockaddr_storage& a, int port) {
  const std::string ip = addressText(a);
  // An IPv6 address is bracketed so that the port stays readable: "[::1]:8080".
  return strprintf(a.ss_family == AF_INET6 ? "[%s]:%d" : "%s:%d", ip.c_str(), port);
}

// Socket, options, bind and listen; the error names the failing step.
Result<int> listenOn(const sockaddr_storage& addr, socklen_t length, bool dualStack, const std::string& shown) {
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(strprintf("listen tcp %s: socket: %s", shown.c_str(), errnoText(errno).c_str()));
  const int one = 1;
  const int zero = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Clearing IPV6_V6ONLY lets the IPv6 socket accept IPv4 connections as mapped addresses.
  if (dualStack) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  const char* step = nullptr;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    step = "bind";
  } else if (::listen(fd, SOMAXCONN) != 0) {
    step = "listen";
  }
  if (step != nullptr) {
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    return fail(strprintf("listen tcp %s: %s: %s", shown.c_str(), step, errnoText(err).c_str()));
  }
  return fd;
}

}  // namespace

Result<int> openListener(std::string_view address) {
  const std::string text(address);
  const auto parts = splitHostPort(address);
  if (!parts) return fail(strprintf("listen tcp: address %s: %s", text.c_str(), parts.error().message().c_str()));
  const auto port = parsePort(parts->port);
  if (!port) return fail("listen tcp: " + port.error().message());
  auto endpoint = resolveHost(parts->host);
  if (!endpoint) return fail("listen tcp: " + endpoint.error().message());

  if (endpoint->wildcard) {
    // Every interface: one IPv6 socket that takes IPv4 connections too, or
    // a plain IPv4 one where the kernel has no IPv6.
    const std::string shown =
        parts->host.empty() ? strprintf(":%d", *port)
                            : (parts->host.find(':') != std::string::npos ? strprintf("[%s]:%d", parts->host.c_str(), *port)
                                                                         : strprintf("%s:%d", parts->host.c_str(), *port));
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(static_cast<std::uint16_t>(*port));
    sockaddr_storage storage{};
    std::memcpy(&storage, &any6, sizeof any6);
    // This socket only tests whether the kernel supports IPv6, and is closed right away.
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
      ::close(probe);
      return listenOn(storage, sizeof any6, true, shown);
    }
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    any4.sin_port = htons(static_cast<std::uint16_t>(*port));
    storage = {};
    std::memcpy(&storage, &any4, sizeof any4);
    return listenOn(storage, sizeof any4, false, shown);
  }

  sockaddr_storage& a = endpoint->addr;
  if (a.ss_family == AF_INET) {
    // The port is set here because resolveHost looks up the host without a service, so its address
    // carries no port.
    reinterpret_cast<sockaddr_in&>(a).sin_port = htons(static_cast<std::uint16_t>(*port));
  } else {
    reinterpret_cast<sockaddr_in6&>(a).sin6_port = htons(static_cast<std::uint16_t>(*port));
  }
  return listenOn(a, endpoint->length, false, endpointText(a, *port));
}

}  // namespace krv99
