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
  // A reply the client takes none of for this long ends the connection:
  // a client that reads takes some within a round trip, and 10 s still
  // covers three lost segments in a row, as for the head.
  std::chrono::milliseconds stallTimeout{std::chrono::seconds(10)};
  // A kept-alive connection's wait for its next request.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
  std::size_t maxHeaderBytes = (std::size_t{1} << 20) + 4096;  // 1 MiB and the request line
  std::size_t maxHeaderFields = 100;
  // Heads being received, all connections together: the memory a crowd of
  // slow clients can tie up. Beyond it the head that would exceed it gets 431.
  std::size_t maxPendingHeadBytes = std::size_t{32} << 20;
  // Connections held at once, waiting or busy. At the limit a waiting one
  // makes way for a new one (ConnectionPool::evict says which: one that
  // has sent nothing, or taken nothing of its reply, for longest; never
  // one whose head is arriving at a normal pace while another can go).
  // Only when every held connection is being served do new ones wait in
  // the kernel's queue.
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
  // The socket's own buffer for replies (the kernel doubles it for its
  // bookkeeping). The largest reply, the page, fits at once; beyond it the
  // kernel would let the buffer grow to megabytes, so that a client that
  // sends a hundred requests ahead and never reads would have all of them
  // served, and their replies held, before its connection stalls.
  int sendBufferBytes = 64 * 1024;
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
  // The part of a reply the socket could not take when it was made: the
  // pool writes it as the client reads, so a client that does not read
  // holds no serving thread, and the next request is not read before it
  // is out. Wiped once written: it may hold the token or a mnemonic.
  std::string unsent;
  std::size_t unsentFrom = 0;  // the first byte of `unsent` not yet written
  enum class AfterReply {
    nextRequest,  // kept alive
    drain,        // stop writing, then drain (see `draining`)
    close,
  };
  AfterReply afterReply = AfterReply::nextRequest;
  Clock::time_point replyDeadline;  // for the whole reply
  bool writing() const { return unsentFrom < unsent.size(); }
  // The reply is written and the connection ends, but the client may still
  // be sending what was not read: closing with unread bytes would reset
  // the connection and could destroy the reply before the client reads it.
  // So the rest is read and dropped while it keeps coming (pauses under a
  // second, five seconds at most), without a thread.
  bool draining = false;
  // The last sign of a client at work while the connection waits in the
  // pool: a byte received, or a byte of its reply taken. Since `since`
  // when there was none.
  Clock::time_point lastProgress;

  // Appends received bytes, wiping any block it outgrows.
  void append(const char* data, std::size_t n);
  // Keeps the rest of a reply for the pool to write, the same way.
  void keepUnsent(const char* data, std::size_t n);
  // Wipes `unsent` and frees its block.
  void clearUnsent();
};

// The IP address of `address` as text ("127.0.0.1", "::1"); "" for a family
// other than IPv4 and IPv6.
std::string addressText(const sockaddr_storage& address);

// The address and port of a socket's far end (`peer`) or its own end, as
// text; "" and -1 when the socket cannot tell.
void socketAddress(int fd, bool peer, std::string& ip, int& port);

}  // namespace krv99
