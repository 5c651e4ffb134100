#include "web/http/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "base/secret_buffer.h"

namespace krv99 {

Connection::~Connection() { secureWipe(bytes.data(), bytes.capacity()); }

void Connection::append(const char* data, std::size_t n) {
  if (bytes.size() + n > bytes.capacity()) {
    std::string grown;
    grown.reserve(std::max(bytes.size() + n, std::max<std::size_t>(2 * bytes.capacity(), 4096)));
    grown.assign(bytes);
    secureWipe(bytes.data(), bytes.capacity());
    bytes.swap(grown);
  }
  bytes.append(data, n);
}

void socketAddress(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ip.clear();
  port = -1;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  ip = text;
}

}  // namespace krv99
