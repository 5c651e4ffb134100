#include "web/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "base/strprintf.h"
#include "web/http_text.h"

namespace krv99 {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll(); 0 once it has passed.
int millisUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1LL << 30));
}

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const int wait = millisUntil(deadline);
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, wait);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One client connection as the library's parser sees it: buffered reads with
// a head-size budget and a whole-request deadline, writes with a deadline.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {}
  ~ConnectionStream() override {
    secureWipe(buffer_, sizeof buffer_);
    wipeHead();
  }
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  // True once bytes of a next request are there (or the peer closed) within `wait`.
  bool waitForRequest(std::chrono::milliseconds wait) {
    return off_ < len_ || waitFor(fd_, POLLIN, Clock::now() + wait);
  }

  void beginRequest() {
    readDeadline_ = Clock::now() + limits_.readTimeout;
    writeDeadline_.reset();
    inHead_ = true;
    headBytes_ = 0;
    wipeHead();
    bodyTouched = false;
  }

  // The library has parsed the head and hands the request to the handler.
  void headDone() {
    inHead_ = false;
    writeDeadline_ = Clock::now() + limits_.writeTimeout;
  }

  void endRequest() {
    wipeHead();
    secureWipe(buffer_, off_);  // the bytes this request consumed
  }

  std::string_view rawHead() const { return rawHead_; }
  bool broken() const { return broken_; }

  // Closes the socket; after a reply that left a body unread, first lets the
  // client see the reply before the close resets the connection.
  void finish() {
    if (closeAfter) {
      ::shutdown(fd_, SHUT_WR);
      const auto deadline = Clock::now() + std::chrono::milliseconds(500);
      std::size_t drained = 0;
      char sink[4096];
      while (drained < (256u << 10) && waitFor(fd_, POLLIN, deadline)) {
        const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
      }
      secureWipe(sink, sizeof sink);
    }
    ::close(fd_);
  }

  // The next `n` bytes of the request, into `out`; false on EOF or timeout.
  bool readExact(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      const ssize_t got = read(reinterpret_cast<char*>(out), n);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // One line up to and including "\n", at most `max` bytes.
  std::optional<std::string> readLine(std::size_t max) {
    std::string line;
    char c = 0;
    while (line.size() < max) {
      if (read(&c, 1) != 1) return std::nullopt;
      line.push_back(c);
      if (c == '\n') return line;
    }
    return std::nullopt;
  }

  bool is_readable() const override { return !broken_; }
  bool is_writable() const override { return !broken_; }

  ssize_t read(char* ptr, size_t size) override {
    if (broken_) return -1;
    if (off_ == len_) {
      const ssize_t n = fill();
      if (n <= 0) return n;
    }
    const std::size_t k = std::min(size, len_ - off_);
    if (inHead_) {
      if (headBytes_ + k > limits_.maxHeaderBytes) {
        rejectOversizedHead();
        return -1;
      }
      headBytes_ += k;
      rawHead_.append(buffer_ + off_, k);
    }
    std::memcpy(ptr, buffer_ + off_, k);
    off_ += k;
    return static_cast<ssize_t>(k);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (broken_) return -1;
    if (!writeDeadline_) writeDeadline_ = Clock::now() + limits_.writeTimeout;
    while (true) {
      if (!waitFor(fd_, POLLOUT, *writeDeadline_)) break;
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno != EINTR && errno != EAGAIN) break;
    }
    broken_ = true;
    return -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    describe(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    describe(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

  bool closeAfter = false;   // close once the current reply is written
  bool bodyTouched = false;  // the handler read (or refused) the body

 private:
  // Refills the buffer: bytes read, 0 at the peer's end, -1 on error or when
  // the request's time is up.
  ssize_t fill() {
    off_ = len_ = 0;
    while (true) {
      if (!waitFor(fd_, POLLIN, readDeadline_)) return -1;
      const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (n >= 0) {
        len_ = static_cast<std::size_t>(n);
        return n;
      }
      if (errno != EINTR && errno != EAGAIN) return -1;
    }
  }

  // The answer Go-style servers give to an oversized head, written directly:
  // the library's parser is cut off mid-head and could not answer anything
  // sensible. Nothing more is read or written on this connection.
  void rejectOversizedHead() {
    static constexpr std::string_view kReply =
        "HTTP/1.1 431 Request Header Fields Too Large\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Connection: close\r\n"
        "\r\n"
        "431 Request Header Fields Too Large";
    write(kReply.data(), kReply.size());
    broken_ = true;
    closeAfter = true;
  }

  void wipeHead() {
    secureWipe(rawHead_.data(), rawHead_.capacity());
    rawHead_.clear();
  }

  template <class Query>
  void describe(Query query, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = -1;
    if (query(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
      inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
      port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
      inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
      port = ntohs(a.sin6_port);
    }
    ip = text;
  }

  const int fd_;
  const ConnectionLimits& limits_;
  char buffer_[4096];
  std::size_t off_ = 0;
  std::size_t len_ = 0;
  bool inHead_ = false;
  std::size_t headBytes_ = 0;
  std::string rawHead_;
  Clock::time_point readDeadline_{};
  std::optional<Clock::time_point> writeDeadline_;
  bool broken_ = false;
};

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
  return req.has_header("Content-Length") && trimSpaces(req.get_header_value("Content-Length")) != "0";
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

// Body of a chunked request: hex size lines (extensions after ";" ignored),
// each chunk followed by CR LF, then a zero size and trailer lines up to an
// empty line.
BodyRead readChunked(ConnectionStream& conn, std::size_t limit, SecretBuffer& out) {
  constexpr std::size_t kMaxLine = 4096;
  while (true) {
    const auto line = conn.readLine(kMaxLine);
    if (!line) return BodyRead::Invalid;
    std::string_view size = trimSpaces(*line);
    if (const std::size_t semi = size.find(';'); semi != std::string_view::npos) size = size.substr(0, semi);
    size = trimSpaces(size);
    if (size.empty() || size.size() > 16) return BodyRead::Invalid;
    std::uint64_t n = 0;
    for (const char c : size) {
      const int v = std::isxdigit(static_cast<unsigned char>(c))
                        ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10))
                        : -1;
      if (v < 0) return BodyRead::Invalid;
      n = n * 16 + static_cast<std::uint64_t>(v);
    }
    if (n == 0) {
      while (true) {
        const auto trailer = conn.readLine(kMaxLine);
        if (!trailer) return BodyRead::Invalid;
        if (trimSpaces(*trailer).empty()) return BodyRead::Ok;
      }
    }
    if (n > limit - out.size()) return BodyRead::TooLarge;
    const std::size_t at = out.size();
    out.resize(at + n);
    if (!conn.readExact(out.data() + at, n)) return BodyRead::Invalid;
    std::uint8_t end[2];
    if (!conn.readExact(end, 2) || end[0] != '\r' || end[1] != '\n') return BodyRead::Invalid;
  }
}

BodyRead readBody(ConnectionStream& conn, const httplib::Request& req, std::size_t limit, SecretBuffer& out) {
  if (req.has_header("Transfer-Encoding")) {
    if (!equalsIgnoringCase(trimSpaces(req.get_header_value("Transfer-Encoding")), "chunked")) {
      return BodyRead::Invalid;
    }
    return readChunked(conn, limit, out);
  }
  if (!req.has_header("Content-Length")) return BodyRead::Ok;
  const std::string_view text = trimSpaces(req.get_header_value("Content-Length"));
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return BodyRead::Invalid;
  }
  const std::uint64_t n = std::stoull(std::string(text));
  if (n > limit) return BodyRead::TooLarge;
  out.resize(static_cast<std::size_t>(n));
  return conn.readExact(out.data(), out.size()) ? BodyRead::Ok : BodyRead::Invalid;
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
      for (auto& [name, value] : parseRawHeaders(conn->rawHead())) request.headers.emplace(name, value);
    }
    request.ranges.clear();                     // replies are always whole
    request.headers.erase("Accept-Encoding");  // and never compressed
    handler_(req, res);
    if (conn != nullptr && !conn->bodyTouched && declaresBody(req)) closeAfterReply();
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
  const BodyRead result = readBody(*conn, req, limit, out);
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
