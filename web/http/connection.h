// A client connection as the transport holds it, and the bounds it is held
// to. See server.h for how connections are served.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

struct sockaddr_storage;

namespace krv99 {

struct ConnectionLimits {
  // From the first byte of a request to the end of its head. Real clients
  // send a head in one or two segments; 10 s still covers three lost
  // segments in a row (1 + 2 + 4 s of retransmission backoff), and a client
  // that trickles its head holds a place for a twelfth of the idle timeout.
  std::chrono::milliseconds headTimeout{std::chrono::seconds(10)};
  // The whole request, head and body, from its first byte; also how long a
  // new connection may wait before its first byte.
  std::chrono::milliseconds readTimeout{std::chrono::seconds(30)};
  // The reply, from the end of the request's head.
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(30)};
  // A kept-alive connection's wait for its next request.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
  std::size_t maxHeaderBytes = (std::size_t{1} << 20) + 4096;  // 1 MiB and the request line
  std::size_t maxHeaderFields = 100;
  // Heads being received, all connections together: the memory a crowd of
  // slow clients can tie up. Beyond it the head that would exceed it gets 431.
  std::size_t maxPendingHeadBytes = std::size_t{32} << 20;
  // Connections held at once, waiting or busy. At the limit a waiting one
  // makes way for a new one: the one whose head is least complete, for the
  // longest (an idle one, or one that sent a byte and stopped, goes before
  // one that sent whole header lines). Only when every held connection is
  // being served do new ones wait in the kernel's queue.
  std::size_t maxConnections = 256;
  // One client address holds at most this many, half of all: one client
  // (or everyone behind one proxy) always leaves the other half to the
  // rest. Beyond it, one of its own waiting connections makes way in the
  // same order, or the new one is closed at once.
  std::size_t maxConnectionsPerAddress = 128;
  // Requests being served at once (each on a thread of its own); heads
  // complete beyond that wait their turn.
  std::size_t maxBusy = 64;
  std::size_t maxRequestsPerConnection = 1000;
};

struct Connection {
  using Clock = std::chrono::steady_clock;

  Connection(int socketFd, std::string peerAddress) : fd(socketFd), peer(std::move(peerAddress)) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const int fd;
  const std::string peer;  // the client's address
  // Received and not yet consumed: the head of the next request (complete
  // once `headLength` is set) and whatever followed it. Wiped when dropped:
  // it holds the token and request bodies.
  std::string bytes;
  std::size_t headLength = 0;
  std::size_t served = 0;                    // requests answered so far
  Clock::time_point since;                   // accepted, or last reply written
  std::optional<Clock::time_point> firstByte;  // of the request being received
  // A head that broke the limits: the reply is this status, then the end.
  int refusal = 0;
  // The reply is written and the connection ends, but the client may still
  // be sending what was not read: closing with unread bytes would reset
  // the connection and could destroy the reply before the client reads it.
  // So the rest is read and dropped while it keeps coming (pauses under a
  // second, five seconds at most), without a thread.
  bool draining = false;
  Clock::time_point lastRead;  // while draining

  // Appends received bytes, wiping any block it outgrows.
  void append(const char* data, std::size_t n);
};

// The IP address of `address` as text ("127.0.0.1", "::1"); "" for a family
// other than IPv4 and IPv6.
std::string addressText(const sockaddr_storage& address);

// The address and port of a socket's far end (`peer`) or its own end, as
// text; "" and -1 when the socket cannot tell.
void socketAddress(int fd, bool peer, std::string& ip, int& port);

}  // namespace krv99
