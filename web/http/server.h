// The HTTP transport of the web service. Knows nothing of the service: it
// hands every request to one RequestHandler.
//
// cpp-httplib parses each request head and writes each reply; this layer
// owns the connections, because the library's own handling (a thread per
// connection, blocking reads, deadlines that restart with every byte) lets
// idle or slow clients hold every thread:
//
//   - between requests a connection has no thread: one thread watches all
//     waiting connections (ConnectionPool) and hands a connection to a
//     serving thread only once its request head is whole, and drains what a
//     client still sends after its last reply; at most `maxBusy` requests
//     are served at once;
//   - a serving thread never waits for a client to read: what the socket
//     (its buffer capped at `sendBufferBytes`) does not take of a reply at
//     once, the pool's thread writes as the client reads, before it reads
//     the client's next request; a reply the client takes nothing of for
//     `stallTimeout` ends the connection;
//   - at most `maxConnections` connections are held, at most
//     `maxConnectionsPerAddress` from one client address; at either limit
//     a waiting connection makes way for the new one, so a new client
//     always gets in: first one that has sent nothing and taken nothing of
//     its reply for longest, never a head still arriving at a normal pace
//     while another can go (ConnectionPool::evict); the kernel's queue is
//     emptied in batches and each new connection's head read at once;
//   - a request head must be whole within `headTimeout` of its first byte;
//     it may take `maxHeaderBytes` in at most `maxHeaderFields` header lines
//     (beyond either: 431 and the connection is closed);
//   - the whole request must arrive within `readTimeout`, its reply must be
//     written within `writeTimeout` of the end of its head, and a kept-alive
//     connection is closed after `idleTimeout` without a new request;
//   - a head whose framing a proxy could read otherwise (headIsWellFormed,
//     conflicting Content-Length or Transfer-Encoding) gets 400 (501 for an
//     unknown transfer coding) and the connection is closed;
//   - bodies are read only by handlers that need them, with a size limit,
//     and are never decompressed; a connection whose body was not read is
//     closed after the reply instead of being parsed on from mid-body; a
//     body that stops arriving gets 408; "100 Continue" is sent only when
//     a handler reads the body;
//   - an absolute-form target ("http://host/path") is served by its path;
//     the handler sees the target as sent;
//   - a handler may watch for its client leaving (Exchange::clientGone):
//     the pool's thread polls the connection for a hang-up meanwhile;
//   - a request no thread can be started for waits for a serving thread,
//     or, with none, gets the busy reply (503).
//
// What of cpp-httplib this relies on, beyond its public interface:
//   - `Server::process_request`, a protected member, reached through a
//     subclass: the parser and reply writer for one request on a Stream of
//     ours (ConnectionStream). Its `setup_request` callback tells which
//     stream a request came from;
//   - `setup_request` runs before the library looks at "Expect", so that
//     removing the header there keeps the library from sending
//     "100 Continue" itself; `detail::decode_url` decodes a path as the
//     library's parser does;
//   - the order in which `process_request` calls the hooks: the pre-routing
//     handler (which takes every request, so no route of the library ever
//     matches and the library never reads a body), then the error handler
//     for statuses from 400 and then the post-routing handler for every
//     reply, its own included, just before the reply's head is written;
//   - the protected `svr_sock_`, set to our listening socket: the library
//     writes a body from a content provider only while it is valid.
// The library's accept loop, task queue and socket handling are not used.
//
// Every reply carries the `everyReply` headers the handler did not set.
// Replies are never compressed and Range headers are ignored: a reply is
// always the whole of it.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/secret_buffer.h"
#include "web/http/connection.h"
#include "web/http/stream.h"

namespace krv99 {

// One request being handled: what the handler may do with its connection
// beyond writing the reply.
class ConnectionPool;

class Exchange {
 public:
  Exchange(ConnectionStream& stream, const httplib::Request& req, ConnectionPool& pool)
      : stream_(stream), req_(req), pool_(pool) {}

  // Reads the request's body into `out`. Anything but Ok also closes the
  // connection after the reply.
  BodyRead readBody(std::size_t limit, SecretBuffer& out);
  // Closes the connection once the reply has been written.
  void closeAfterReply() { stream_.closeAfter = true; }
  // Turns true once the client closes its side of the connection (or it
  // breaks) from now until the reply: work for a client that left can stop.
  // A client that only half-closes after its request counts as gone.
  const std::atomic<bool>& clientGone();

 private:
  ConnectionStream& stream_;
  const httplib::Request& req_;
  ConnectionPool& pool_;
};

using RequestHandler = std::function<void(const httplib::Request&, httplib::Response&, Exchange&)>;

class HttpServer {
 public:
  HttpServer(ConnectionLimits limits, httplib::Headers everyReply, RequestHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The reply (status 503) for a request no thread can be started for and
  // none is serving to take it over; plain text by default. Set before
  // serving.
  void setBusyReply(std::string contentType, std::string body);

  // Serves on `listenFd`, a socket already listening, until accepting fails;
  // returns that failure.
  Status serve(int listenFd);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace krv99
