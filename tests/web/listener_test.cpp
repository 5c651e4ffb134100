/*
 * Exercises openListener against real sockets. Bad addresses and ports must fail with exact error
 * texts, a taken port must report the bind error, and each accepted address form must bind a
 * nonzero port. Local helpers read back the bound family and port with getsockname and try a
 * connect to 127.0.0.1. addressText and socketAddress are checked for each family and for both
 * ends of a listening socket.
 */
#include "web/http/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "web/http/connection.h"

namespace krv99 {
namespace {

// Family and port as the kernel reports them for a bound socket.
struct Bound {
  int family;
  int port;
};

// Any family other than AF_INET is read as IPv6, which holds for the IPv4 and IPv6 listeners these
// tests open.
Bound boundOf(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int port = a.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port)
                                          : ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port);
  return {a.ss_family, port};
}

// Connects over IPv4 loopback; true when the listener takes it.
bool reachableOn127(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only the connect result counts. On a listening socket the kernel completes the handshake from
  // its backlog, so no accept is needed.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

TEST(OpenListener, Errors) {
  struct Case {
    std::string address;
    std::string error;
  };
  // Each message names the address, or for an out-of-range number only the port text. A service
  // name that cannot be resolved reports a lookup failure. 65536 is one past the largest TCP port.
  const std::vector<Case> cases = {
      {"0.0.0.0", "listen tcp: address 0.0.0.0: missing port in address"},
      {"::1:80", "listen tcp: address ::1:80: too many colons in address"},
      {"127.0.0.1:65536", "listen tcp: address 65536: invalid port"},
      {"127.0.0.1:-1", "listen tcp: address -1: invalid port"},
      {"127.0.0.1:no-such-service-here", "listen tcp: lookup tcp/no-such-service-here: unknown port"},
  };
  for (const Case& c : cases) {
    const auto got = openListener(c.address);
    ASSERT_FALSE(got.has_value()) << c.address;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(OpenListener, PortInUse) {
  const auto first = openListener("127.0.0.1:0");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Port 0 lets the kernel pick a free port. Reading it back lets the second listener ask for
  // exactly that port while the first still holds it.
  const int port = boundOf(*first).port;
  const auto second = openListener("127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(),
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
  close(*first);
}

TEST(OpenListener, AddressForms) {
  // An empty host, the wildcard and an empty port (treated like 0) are all accepted. The wildcard
  // listeners must also be reachable through 127.0.0.1.
  for (const char* address : {"127.0.0.1:0", "127.0.0.10:0", "localhost:0", ":0", "0.0.0.0:0", "0.0.0.0:"}) {
    const auto fd = openListener(address);
    ASSERT_TRUE(fd.has_value()) << address << ": " << fd.error().message();
    const Bound b = boundOf(*fd);
    EXPECT_GT(b.port, 0) << address;
    if (std::string(address) != "127.0.0.10:0") {
      EXPECT_TRUE(reachableOn127(b.port)) << address;
    }
    if (std::string(address) == "localhost:0") {
      EXPECT_EQ(b.family, AF_INET);  // IPv4 preferred
    }
    close(*fd);
  }
}

TEST(OpenListener, IPv6Literal) {
  // Only where the machine has IPv6 loopback.
  const int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Binding a throwaway socket to ::1 with port 0 shows whether IPv6 loopback works here. The test
  // is skipped, not failed, when it does not.
  const bool haveV6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (probe >= 0) close(probe);
  if (!haveV6) GTEST_SKIP() << "no IPv6 loopback";
  const auto fd = openListener("[::1]:0");
  ASSERT_TRUE(fd.has_value()) << fd.error().message();
  EXPECT_EQ(boundOf(*fd).family, AF_INET6);
  close(*fd);
}

TEST(OpenListener, ServiceNamesAsPorts) {
  // Binding port 80 may be refused to an unprivileged user; either way the
  // name must have become port 80.
  const auto fd = openListener("127.0.0.1:http");
  if (fd.has_value()) {
    EXPECT_EQ(boundOf(*fd).port, 80);
    close(*fd);
  } else {
    // The message must show the service name already turned into port 80 before bind was tried.
    EXPECT_NE(fd.error().message().find("127.0.0.1:80: bind: "), std::string::npos) << fd.error().message();
  }
}

TEST(AddressText, EachFamily) {
  struct Case {
    const char* name;
    sockaddr_storage address;
    std::string want;
  };
  const auto v4 = [](const char* text) {
    sockaddr_storage s{};
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    a.sin_port = htons(8080);  // the port is not part of the text
    inet_pton(AF_INET, text, &a.sin_addr);
    return s;
  };
  const auto v6 = [](const char* text) {
    sockaddr_storage s{};
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return s;
  };
  // A family other than IPv4 or IPv6 must give an empty string.
  sockaddr_storage local{};
  local.ss_family = AF_UNIX;
  const Case cases[] = {
      {"IPv4 loopback", v4("127.0.0.1"), "127.0.0.1"},
      {"IPv4 wildcard", v4("0.0.0.0"), "0.0.0.0"},
      {"IPv4 broadcast", v4("255.255.255.255"), "255.255.255.255"},
      {"IPv6 loopback", v6("::1"), "::1"},
      {"IPv6 longest", v6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"},
      {"IPv4-mapped", v6("::ffff:10.0.0.1"), "::ffff:10.0.0.1"},
      {"other family", local, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(addressText(c.address), c.want) << c.name;
}

TEST(AddressText, SocketEnds) {
  const auto fd = openListener("127.0.0.1:0");
  ASSERT_TRUE(fd.has_value()) << fd.error().message();
  std::string ip;
  int port = 0;
  // The second argument chooses the end: false reads the local address and true the peer. Results
  // come back through ip and port.
  socketAddress(*fd, false, ip, port);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, boundOf(*fd).port);
  socketAddress(*fd, true, ip, port);  // a listener has no far end
  EXPECT_EQ(ip, "");
  // An empty ip and -1 mark an end that could not be read.
  EXPECT_EQ(port, -1);
  close(*fd);
}

}  // namespace
}  // namespace krv99
