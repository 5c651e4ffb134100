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

std::string addressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

void socketAddress(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ip.clear();
  port = -1;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  if (addr.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  } else if (addr.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  }
  ip = addressText(addr);
}

}  // namespace krv99
