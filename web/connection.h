// The HTTP server: cpp-httplib parses requests and writes replies; this layer
// owns the connections, because the library's own connection handling leaves
// too much unbounded for a service that holds users' secrets:
//
//   - each connection is served on a thread of its own (at most
//     `maxConnections` at once; further connections wait in the kernel's
//     backlog), so a slow derivation or an idle kept-alive browser
//     connection never delays "/health";
//   - the request line and headers together may take `maxHeaderBytes`, in
//     at most `maxHeaderFields` header lines; beyond either the client gets
//     431 and the connection is closed (the library itself bounds single
//     lines but not their number, and keeps each line in a map node of its
//     own: a megabyte of tiny header lines costs it some 24 MB);
//   - a whole request (head and body) must arrive within `readTimeout`, and
//     its reply must be written within `writeTimeout` of the end of its head
//     (the library's timeouts restart with every read and write);
//   - a kept-alive connection is closed after `idleTimeout` without a new
//     request;
//   - bodies are read only by handlers that need them, with a size limit,
//     and are never decompressed; a connection whose body was not read is
//     closed after the reply instead of being parsed on from mid-body.
//
// Every request of every method the library parses reaches the one
// `RequestHandler`, whatever its path. Replies are never compressed and
// Range headers are ignored: a reply is always the whole of it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>

#include "base/error.h"
#include "base/secret_buffer.h"

namespace krv99 {

struct ConnectionLimits {
  std::chrono::milliseconds readTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
  std::size_t maxHeaderBytes = (std::size_t{1} << 20) + 4096;  // 1 MiB and the request line
  std::size_t maxHeaderFields = 100;
  std::size_t maxConnections = 64;
  std::size_t maxRequestsPerConnection = 1000;
};

using RequestHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

class HttpServer : public httplib::Server {
 public:
  HttpServer(ConnectionLimits limits, RequestHandler handler);

  // Serves on `listenFd`, a socket already listening, until accepting fails;
  // returns that failure.
  Status serve(int listenFd);

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  RequestHandler handler_;
};

enum class BodyRead {
  Ok,        // `out` holds the whole body (empty when the request has none)
  TooLarge,  // longer than the limit; nothing more is read
  Invalid,   // malformed framing, or the client stopped sending in time
};

// Reads the body of the request being handled, into `out`. Only from within
// the RequestHandler, on the connection's own thread. Anything but Ok also
// closes the connection after the reply.
BodyRead readRequestBody(const httplib::Request& req, std::size_t limit, SecretBuffer& out);

// Closes the connection once the reply being prepared has been written.
void closeAfterReply();

}  // namespace krv99
