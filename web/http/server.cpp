#include "web/http/server.h"

#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/strprintf.h"
#include "web/http/http_text.h"
#include "web/http/pool.h"

namespace krv99 {
namespace {

// The library with its per-request entry point in reach.
class Library final : public httplib::Server {
 public:
  using httplib::Server::process_request;
  // The library stops writing a reply body once its listening socket is
  // invalid, its sign of shutting down; it never sees ours otherwise.
  void listeningOn(int fd) { svr_sock_ = fd; }
};

bool declaresBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  if (!req.has_header("Content-Length")) return false;
  return parseContentLength(req.get_header_value("Content-Length")).value_or(1) != 0;
}

// How the body of a request is framed decides where the next request
// starts. A head that leaves this open is refused before any handler runs
// (400, or 501 for a transfer coding other than chunked), since reading it
// either way could make the rest of the body pass for a request of its own.
// 0 when the framing is clear.
int framingError(const httplib::Request& req) {
  const std::size_t codings = req.get_header_value_count("Transfer-Encoding");
  if (codings > 1) return 501;
  if (codings == 1 && !isChunkedCoding(req.get_header_value("Transfer-Encoding"))) return 501;
  std::optional<std::uint64_t> length;
  for (std::size_t i = 0; i < req.get_header_value_count("Content-Length"); ++i) {
    const auto value = parseContentLength(req.get_header_value("Content-Length", i));
    if (!value || (length && *value != *length)) return 400;
    length = value;
  }
  return 0;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

std::string statusText(int status) {
  const std::string_view reason = reasonPhrase(status);
  return reason.empty() ? std::to_string(status) : strprintf("%d %.*s", status, static_cast<int>(reason.size()),
                                                             reason.data());
}

}  // namespace

BodyRead Exchange::readBody(std::size_t limit, SecretBuffer& out) {
  stream_.bodyTouched = true;
  const BodyRead result = stream_.readBody(req_, limit, out);
  if (result != BodyRead::Ok) {
    out.wipe();
    stream_.closeAfter = true;
  }
  return result;
}

const std::atomic<bool>& Exchange::clientGone() {
  if (stream_.hangupWatch == 0) stream_.hangupWatch = pool_.watchHangup(stream_.socket(), &stream_.clientGone);
  return stream_.clientGone;
}

class HttpServer::Impl {
 public:
  Impl(ConnectionLimits limits, httplib::Headers everyReply, RequestHandler handler)
      : limits_(limits),
        everyReply_(std::move(everyReply)),
        handler_(std::move(handler)),
        pool_(limits_, [this](std::unique_ptr<Connection> conn) { dispatch(std::move(conn)); }) {
    installHooks();
  }

  Status serve(int listenFd) {
    library_.listeningOn(listenFd);
    return pool_.run(listenFd);
  }

  void setBusyReply(std::string contentType, std::string body) {
    busyType_ = std::move(contentType);
    busyBody_ = std::move(body);
  }

 private:
  void installHooks();
  httplib::Server::HandlerResponse route(const httplib::Request& req, httplib::Response& res);
  httplib::Server::HandlerResponse replyLibraryError(const httplib::Request& req, httplib::Response& res);
  void finishReply(const httplib::Request& req, httplib::Response& res);
  void replyFailure(const httplib::Request& req, httplib::Response& res);
  void dispatch(std::unique_ptr<Connection> conn);
  void work(std::unique_ptr<Connection> conn);
  void serveOne(std::unique_ptr<Connection> conn);
  ConnectionStream* streamOf(const httplib::Request& req);
  std::string refusal(int status) const;

  const ConnectionLimits limits_;
  const httplib::Headers everyReply_;
  const RequestHandler handler_;
  std::string busyType_ = "text/plain; charset=utf-8";
  std::string busyBody_ = statusText(503);
  Library library_;
  ConnectionPool pool_;

  std::mutex mutex_;  // guards everything below
  std::size_t busy_ = 0;
  std::deque<std::unique_ptr<Connection>> ready_;  // heads whole, waiting for a serving thread
  std::unordered_map<const httplib::Request*, ConnectionStream*> streams_;
};

HttpServer::HttpServer(ConnectionLimits limits, httplib::Headers everyReply, RequestHandler handler)
    : impl_(std::make_unique<Impl>(limits, std::move(everyReply), std::move(handler))) {}

HttpServer::~HttpServer() = default;

Status HttpServer::serve(int listenFd) { return impl_->serve(listenFd); }

void HttpServer::setBusyReply(std::string contentType, std::string body) {
  impl_->setBusyReply(std::move(contentType), std::move(body));
}

void HttpServer::Impl::dispatch(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(mutex_);
    if (busy_ >= limits_.maxBusy) {
      ready_.push_back(std::move(conn));
      return;
    }
    ++busy_;
  }
  Connection* raw = conn.release();
  try {
    std::thread([this, raw] { work(std::unique_ptr<Connection>(raw)); }).detach();
    return;
  } catch (const std::system_error&) {
    conn.reset(raw);
  }
  // No thread to spare: the connection waits for one that is serving, or,
  // with none, is told the server is busy. Never a silent close.
  {
    std::lock_guard lock(mutex_);
    --busy_;
    if (busy_ > 0) {
      ready_.push_back(std::move(conn));
      return;
    }
  }
  std::string reply = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + busyType_ + "\r\n";
  for (const auto& [name, value] : everyReply_) reply += name + ": " + value + "\r\n";
  reply += strprintf("Content-Length: %zu\r\nConnection: close\r\n\r\n", busyBody_.size());
  reply += busyBody_;
  // The pool writes it, then drains the connection like any reply that may
  // have left a body unread.
  conn->keepUnsent(reply.data(), reply.size());
  conn->afterReply = Connection::AfterReply::drain;
  conn->replyDeadline = Connection::Clock::now() + limits_.writeTimeout;
  pool_.giveBack(std::move(conn));
}

void HttpServer::Impl::work(std::unique_ptr<Connection> conn) {
  while (conn) {
    serveOne(std::move(conn));
    std::lock_guard lock(mutex_);
    if (ready_.empty()) {
      --busy_;
      return;
    }
    conn = std::move(ready_.front());
    ready_.pop_front();
  }
}

void HttpServer::Impl::serveOne(std::unique_ptr<Connection> conn) {
  bool keep = false;
  bool back = false;  // the pool takes the connection back
  {
    ConnectionStream stream(*conn, limits_);
    if (conn->refusal != 0) {
      stream.writeFinalReply(refusal(conn->refusal));
    } else {
      const httplib::Request* seen = nullptr;
      bool clientClosing = false;
      const bool last = conn->served + 1 >= limits_.maxRequestsPerConnection;
      const bool ok = library_.process_request(stream, last, clientClosing, [&](httplib::Request& req) {
        seen = &req;
        stream.parsed = true;
        // The library would send "100 Continue" before any handler ran;
        // readBody sends it, once the handler wants the body.
        if (req.version == "HTTP/1.1" && equalsIgnoringCase(req.get_header_value("Expect"), "100-continue")) {
          stream.continueOwed = true;
        }
        req.headers.erase("Expect");
        std::lock_guard lock(mutex_);
        streams_[&req] = &stream;
      });
      if (seen != nullptr) {
        std::lock_guard lock(mutex_);
        streams_.erase(seen);
      }
      if (stream.hangupWatch != 0) pool_.unwatch(stream.hangupWatch);
      ++conn->served;
      // A request the library answered by itself was one it could not read.
      keep = ok && stream.parsed && !clientClosing && !stream.closeAfter && !stream.broken() && !last &&
             !stream.clientGone.load();
    }
    if (keep) {
      stream.keepUnread();
      conn->afterReply = Connection::AfterReply::nextRequest;
      back = true;
    } else {
      back = stream.finish();
    }
  }
  if (back) {
    pool_.giveBack(std::move(conn));
  } else {
    pool_.ended(conn->peer);
  }
}

ConnectionStream* HttpServer::Impl::streamOf(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  const auto it = streams_.find(&req);
  return it == streams_.end() ? nullptr : it->second;
}

// A reply for a head the parser never sees.
std::string HttpServer::Impl::refusal(int status) const {
  std::string reply = "HTTP/1.1 " + statusText(status) + "\r\nContent-Type: text/plain; charset=utf-8\r\n";
  for (const auto& [name, value] : everyReply_) reply += name + ": " + value + "\r\n";
  return reply + "Connection: close\r\n\r\n" + statusText(status);
}

void HttpServer::Impl::installHooks() {
  // Only what the library still prints in its Keep-Alive header.
  library_.set_keep_alive_max_count(limits_.maxRequestsPerConnection);
  library_.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idleTimeout).count());

  // Every parsed request of every method and path goes to the one handler,
  // before the library would read a body or match a route.
  library_.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return route(req, res); });
  library_.set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& req, httplib::Response& res) { return replyLibraryError(req, res); }));
  library_.set_post_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { finishReply(req, res); });
  library_.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
    replyFailure(req, res);
  });
}

httplib::Server::HandlerResponse HttpServer::Impl::route(const httplib::Request& req, httplib::Response& res) {
  ConnectionStream* stream = streamOf(req);
  if (stream == nullptr) {
    res.status = 500;
    return httplib::Server::HandlerResponse::Handled;
  }
  // The library created this request for us and hands it over as const;
  // the handler must see it as it was sent, so it is corrected in place.
  auto& request = const_cast<httplib::Request&>(req);
  // The library percent-decodes header values and drops empty ones.
  request.headers.clear();
  for (auto& [name, value] : parseRawHeaders(stream->rawHead())) {
    request.headers.emplace(std::move(name), std::move(value));
  }
  request.ranges.clear();                     // replies are always whole
  request.headers.erase("Accept-Encoding");  // and never compressed
  // An absolute-form target ("http://host/path") names its path after the
  // authority; the handler sees the target as sent and may judge its host.
  if (!req.target.empty() && req.target.front() != '/' && req.target != "*") {
    const auto absolute = splitAbsoluteTarget(req.target);
    if (!absolute) {
      res.status = 400;
      stream->closeAfter = true;
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string_view origin = absolute->originForm;
    request.path = httplib::detail::decode_url(std::string(origin.substr(0, origin.find('?'))), false);
  }
  const int framing = headIsWellFormed(stream->rawHead()) ? framingError(req) : 400;
  if (framing != 0) {
    res.status = framing;  // the error handler below writes the text
    stream->closeAfter = true;
    return httplib::Server::HandlerResponse::Handled;
  }
  Exchange exchange(*stream, req, pool_);
  handler_(req, res, exchange);
  // A body nobody read, or one whose length two headers disputed, leaves
  // the connection at an unknown place: it ends with this reply.
  if (!stream->bodyTouched && declaresBody(req)) stream->closeAfter = true;
  if (req.has_header("Transfer-Encoding") && req.has_header("Content-Length")) stream->closeAfter = true;
  return httplib::Server::HandlerResponse::Handled;
}

// Replies the library makes itself (malformed requests and the like) get a
// short text, and the connection is not trusted to go on.
httplib::Server::HandlerResponse HttpServer::Impl::replyLibraryError(const httplib::Request& req,
                                                                     httplib::Response& res) {
  if (!res.body.empty() || res.has_header("Content-Type")) return httplib::Server::HandlerResponse::Unhandled;
  res.set_header("Content-Type", "text/plain; charset=utf-8");
  res.body = statusText(res.status);
  if (ConnectionStream* stream = streamOf(req)) stream->closeAfter = true;
  return httplib::Server::HandlerResponse::Handled;
}

// Every reply gets the headers every reply carries; one after which the
// connection ends says so, and only so.
void HttpServer::Impl::finishReply(const httplib::Request& req, httplib::Response& res) {
  for (const auto& [name, value] : everyReply_) {
    if (!res.has_header(name)) res.set_header(name, value);
  }
  const ConnectionStream* stream = streamOf(req);
  if (stream != nullptr && !stream->closeAfter) return;
  res.headers.erase("Keep-Alive");
  res.headers.erase("Connection");
  res.set_header("Connection", "close");
}

// A handler that threw: a bare 500, and the connection ends.
void HttpServer::Impl::replyFailure(const httplib::Request& req, httplib::Response& res) {
  res = httplib::Response();
  res.status = 500;
  res.set_header("Content-Type", "text/plain; charset=utf-8");
  res.body = statusText(500);
  if (ConnectionStream* stream = streamOf(req)) stream->closeAfter = true;
}

}  // namespace krv99
