// One client connection as cpp-httplib's request parser sees it (see
// connection.h for why the service keeps its connections itself).
//
// Reads are buffered; while the head of a request (request line and
// headers) is read they are counted against the head budget and kept, so the
// handler can see the headers exactly as sent. A request's reads share one
// deadline; its writes share another, which starts when its head is done.
// Consumed bytes are wiped after each request: bodies carry secrets.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_buffer.h"
#include "web/connection.h"

namespace krv99 {

class ConnectionStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionStream(int fd, const ConnectionLimits& limits);
  ~ConnectionStream() override;
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  // True once bytes of a next request are there (or the peer closed) within `wait`.
  bool waitForRequest(std::chrono::milliseconds wait);
  void beginRequest();
  // The parser has the head; the handler takes over.
  void headDone();
  void endRequest();

  std::string_view rawHead() const { return rawHead_; }
  bool broken() const { return broken_; }

  // The current request's body (Content-Length or chunked framing; none
  // without either), at most `limit` bytes.
  BodyRead readBody(const httplib::Request& req, std::size_t limit, SecretBuffer& out);

  // Closes the socket; after a reply that left bytes unread, only once the
  // client has stopped sending (or after a few seconds).
  void finish();

  bool closeAfter = false;   // close once the current reply is written
  bool bodyTouched = false;  // the handler read (or refused) the body

  // httplib::Stream
  bool is_readable() const override { return !broken_; }
  bool is_writable() const override { return !broken_; }
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  ssize_t fill();
  void rejectOversizedHead();
  void wipeHead();
  bool readExact(std::uint8_t* out, std::size_t n);
  std::optional<std::string> readLine(std::size_t max);
  BodyRead readChunked(std::size_t limit, SecretBuffer& out);

  const int fd_;
  const ConnectionLimits& limits_;
  char buffer_[4096];
  std::size_t off_ = 0;  // next unread byte of buffer_
  std::size_t len_ = 0;  // bytes in buffer_
  bool inHead_ = false;
  std::size_t headBytes_ = 0;
  std::size_t headLines_ = 0;
  std::string rawHead_;
  Clock::time_point readDeadline_{};
  std::optional<Clock::time_point> writeDeadline_;
  bool broken_ = false;
};

}  // namespace krv99
