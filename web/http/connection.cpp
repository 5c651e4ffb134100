/*
 * Keeps a connection's received bytes and the unsent rest of its reply in strings that are wiped
 * before any block they used is released. Appends that outgrow a block move into a fresh one and
 * wipe the old one; the destructor and clearUnsent wipe the whole capacity, not just the current
 * contents. Also turns either end of a socket into an address text and a port.
 */
#include "web/http/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "base/secret_buffer.h"

namespace krv99 {

namespace {

// Appends to `to`, wiping the block it outgrows instead of leaving it to
// the allocator.
void appendWiping(std::string& to, const char* data, std::size_t n) {
  // Growth goes through a copy so that the old block can be wiped before it is freed. The new
  // capacity is at least double the old one, and never below 4096: an empty string taking 10 bytes
  // gets a 4096-byte block.
  if (to.size() + n > to.capacity()) {
    std::string grown;
    grown.reserve(std::max(to.size() + n, std::max<std::size_t>(2 * to.capacity(), 4096)));
    grown.assign(to);
    // The whole capacity is wiped, not just the size, because bytes already consumed may still lie
    // past the current size.
    secureWipe(to.data(), to.capacity());
    to.swap(grown);
  }
  to.append(data, n);
}

}  // namespace

Connection::~Connection() {
  // Both buffers can hold the token, request bodies or a mnemonic, so each is wiped up to its
  // capacity before the strings free their blocks.
  secureWipe(bytes.data(), bytes.capacity());
  secureWipe(unsent.data(), unsent.capacity());
}

void Connection::append(const char* data, std::size_t n) { appendWiping(bytes, data, n); }

void Connection::keepUnsent(const char* data, std::size_t n) { appendWiping(unsent, data, n); }

void Connection::clearUnsent() {
  secureWipe(unsent.data(), unsent.capacity());
  std::string().swap(unsent);  // an idle connection keeps no reply-sized block
  unsentFrom = 0;
}

std::string addressText(const sockaddr_storage& address) {
  // The zero fill is what makes a family other than IPv4 or IPv6 come back as "".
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
  // On failure the outputs keep the "" and -1 set just above.
  if (rc != 0) return;
  if (addr.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  } else if (addr.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  }
  ip = addressText(addr);
}

}  // namespace krv99
