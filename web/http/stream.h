// One request on a client connection, as cpp-httplib's request parser and
// reply writer see it. The connection arrives with the request's whole head
// (and perhaps more) already received; further reads share the request's
// deadline. Writes never wait: what the socket does not take at once is
// kept in the connection (Connection::unsent) for the pool to write within
// the reply's deadline, which starts now.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_buffer.h"
#include "web/http/connection.h"

namespace krv99 {

enum class BodyRead {
  Ok,        // `out` holds the whole body (empty when the request has none)
  TooLarge,  // longer than the limit; nothing more is read
  Invalid,   // malformed framing, or the client ended the body early
  TimedOut,  // the client stopped sending: the request's time ran out
};

class ConnectionStream final : public httplib::Stream {
 public:
  using Clock = Connection::Clock;

  ConnectionStream(Connection& conn, const ConnectionLimits& limits);
  ~ConnectionStream() override;
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  std::string_view rawHead() const { return std::string_view(conn_.bytes).substr(0, conn_.headLength); }
  bool broken() const { return broken_; }

  // The current request's body (Content-Length or chunked framing; none
  // without either), at most `limit` bytes.
  BodyRead readBody(const httplib::Request& req, std::size_t limit, SecretBuffer& out);

  // Writes a reply made by hand (for heads the parser never sees) and ends
  // the connection after it.
  void writeFinalReply(std::string_view reply);

  // Leaves in the connection only what was received beyond this request:
  // the start of the next one.
  void keepUnread();

  // Ends the connection after the reply: closes the socket and returns
  // false, or returns true when the pool is to take the connection back:
  // to write the rest of the reply, and, after a reply that may have left
  // bytes unread, to stop writing and drain it (Connection::draining).
  bool finish();

  bool closeAfter = false;   // close once the current reply is written
  // Set by the pool while the request watches for its client's leaving.
  std::atomic<bool> clientGone{false};
  std::uint64_t hangupWatch = 0;  // the pool's id of that watch, 0 for none
  bool bodyTouched = false;  // the handler read (or refused) the body
  bool parsed = false;       // the parser took the head as a request
  // The client waits for "100 Continue" before it sends the body: sent when
  // the body is first read, so a request refused without its body (no
  // token, say) gets its final reply alone.
  bool continueOwed = false;

  // httplib::Stream
  bool is_readable() const override { return !broken_; }
  bool is_writable() const override { return !broken_; }
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return conn_.fd; }

 private:
  ssize_t fill();
  bool readExact(std::uint8_t* out, std::size_t n);
  std::optional<std::string> readLine(std::size_t max);
  BodyRead readChunked(std::size_t limit, SecretBuffer& out);
  BodyRead readFramed(const httplib::Request& req, std::size_t limit, SecretBuffer& out);

  Connection& conn_;
  std::size_t pendingOff_ = 0;  // next unread byte of conn_.bytes
  char buffer_[4096];
  std::size_t off_ = 0;  // next unread byte of buffer_
  std::size_t len_ = 0;  // bytes in buffer_
  Clock::time_point readDeadline_;
  bool broken_ = false;  // a write failed: the connection is lost
  bool timedOut_ = false;  // a read waited until the request's deadline
};

}  // namespace krv99
