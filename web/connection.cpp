#include "web/connection.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/strprintf.h"
#include "web/http_text.h"
#include "web/stream.h"

namespace krv99 {
namespace {

// The connection being served on this thread: handlers reach it for the body.
thread_local ConnectionStream* currentConnection = nullptr;

// One thread per connection, at most `max` at once. While all are busy the
// accepting loop waits here, and new connections wait in the kernel.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t max) : max_(std::max<std::size_t>(max, 1)) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return active_ < max_; });
      ++active_;
    }
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    try {
      std::thread([this, task] {
        (*task)();
        finished();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: serve this connection on the accepting thread.
      (*task)();
      finished();
    }
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  void finished() {
    {
      std::lock_guard lock(mutex_);
      --active_;
    }
    room_.notify_all();
  }

  const std::size_t max_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::size_t active_ = 0;
};

bool declaresBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  if (!req.has_header("Content-Length")) return false;
  const std::string length = req.get_header_value("Content-Length");
  return length.find_first_not_of(" \t0") != std::string::npos;
}

std::string trimmed(const std::string& s) {
  const std::size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// How the body of a request is framed decides where the next request
// starts. A head that leaves this open is refused before any handler runs
// (400, or 501 for a transfer coding other than chunked), since reading it
// either way could make the rest of the body pass for a request of its own.
// 0 when the framing is clear.
int framingError(const httplib::Request& req) {
  const std::size_t codings = req.get_header_value_count("Transfer-Encoding");
  if (codings > 1) return 501;
  if (codings == 1) {
    std::string coding = trimmed(req.get_header_value("Transfer-Encoding"));
    std::transform(coding.begin(), coding.end(), coding.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (coding != "chunked") return 501;
  }
  std::string length;
  for (std::size_t i = 0; i < req.get_header_value_count("Content-Length"); ++i) {
    const std::string value = trimmed(req.get_header_value("Content-Length", i));
    if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos) return 400;
    if (i > 0 && value != length) return 400;
    length = value;
  }
  return 0;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "";
  }
}

}  // namespace

HttpServer::HttpServer(ConnectionLimits limits, RequestHandler handler)
    : limits_(limits), handler_(std::move(handler)) {
  new_task_queue = [this] { return new ConnectionThreads(limits_.maxConnections); };
  // Only what the library still prints in its Keep-Alive header and sets on
  // accepted sockets; the deadlines themselves are kept by ConnectionStream.
  set_keep_alive_max_count(limits_.maxRequestsPerConnection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idleTimeout).count());
  set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.readTimeout).count());
  set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.writeTimeout).count());

  // Every parsed request of every method and path goes to the one handler,
  // before the library would read a body or match a route.
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The library created this request for us and hands it over as const;
    // the handler must see it as it was sent, so it is corrected in place.
    auto& request = const_cast<httplib::Request&>(req);
    ConnectionStream* conn = currentConnection;
    if (conn != nullptr) {
      conn->headDone();
      // The library percent-decodes header values and drops empty ones.
      request.headers.clear();
      for (auto& [name, value] : parseRawHeaders(conn->rawHead())) {
        request.headers.emplace(std::move(name), std::move(value));
      }
    }
    request.ranges.clear();                     // replies are always whole
    request.headers.erase("Accept-Encoding");  // and never compressed
    if (const int status = framingError(req); status != 0) {
      res.status = status;  // the error handler below writes the text
      closeAfterReply();
      return HandlerResponse::Handled;
    }
    handler_(req, res);
    // A body nobody read, or one whose length two headers disputed, leaves
    // the connection at an unknown place: it ends with this reply.
    if (conn != nullptr && !conn->bodyTouched && declaresBody(req)) closeAfterReply();
    if (req.has_header("Transfer-Encoding") && req.has_header("Content-Length")) closeAfterReply();
    return HandlerResponse::Handled;
  });

  // Replies the library makes itself (malformed requests and the like) get a
  // short text, and the connection is not trusted to go on.
  set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.has_header("Content-Type")) return HandlerResponse::Unhandled;
    const std::string_view reason = reasonPhrase(res.status);
    res.set_header("Content-Type", "text/plain; charset=utf-8");
    res.body = reason.empty() ? std::to_string(res.status) : strprintf("%d %.*s", res.status,
                                                                        static_cast<int>(reason.size()), reason.data());
    closeAfterReply();
    return HandlerResponse::Handled;
  }));
  // Replies after which the connection ends say so, and only so.
  set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (currentConnection == nullptr || !currentConnection->closeAfter) return;
    res.headers.erase("Keep-Alive");
    res.headers.erase("Connection");
    res.set_header("Connection", "close");
  });
  set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res = httplib::Response();
    res.status = 500;
    res.set_header("Content-Type", "text/plain; charset=utf-8");
    res.body = "500 Internal Server Error";
    closeAfterReply();
  });
}

Status HttpServer::serve(int listenFd) {
  svr_sock_ = listenFd;
  errno = 0;
  if (listen_after_bind()) return {};
  const int err = errno;
  return fail(strprintf("accept: %s", err != 0 ? std::strerror(err) : "the listener failed"));
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  ConnectionStream conn(sock, limits_);
  currentConnection = &conn;
  bool ok = false;
  for (std::size_t served = 0; served < limits_.maxRequestsPerConnection; ++served) {
    if (svr_sock_ == INVALID_SOCKET) break;
    if (!conn.waitForRequest(served == 0 ? limits_.readTimeout : limits_.idleTimeout)) break;
    conn.beginRequest();
    bool clientClosing = false;
    const bool last = served + 1 == limits_.maxRequestsPerConnection;
    ok = process_request(conn, last, clientClosing, nullptr);
    conn.endRequest();
    if (!ok || clientClosing || conn.closeAfter || conn.broken()) break;
  }
  currentConnection = nullptr;
  conn.finish();
  return ok;
}

BodyRead readRequestBody(const httplib::Request& req, std::size_t limit, SecretBuffer& out) {
  ConnectionStream* conn = currentConnection;
  if (conn == nullptr) return BodyRead::Invalid;
  conn->bodyTouched = true;
  const BodyRead result = conn->readBody(req, limit, out);
  if (result != BodyRead::Ok) {
    out.wipe();
    conn->closeAfter = true;
  }
  return result;
}

void closeAfterReply() {
  if (currentConnection != nullptr) currentConnection->closeAfter = true;
}

}  // namespace krv99
