#include "web/http/pool.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/secret_buffer.h"
#include "base/strprintf.h"

namespace krv99 {
namespace {

using Clock = Connection::Clock;

constexpr auto kDrainTime = std::chrono::seconds(5);
constexpr auto kDrainPause = std::chrono::seconds(1);
// A pause longer than a client at work makes in sending its head or taking
// its reply: TCP waits this long before it first sends a lost segment again.
constexpr auto kNormalPause = std::chrono::seconds(1);
// Connections taken from the kernel's queue per round: enough that a client
// queued behind hundreds of others is reached within a few rounds.
constexpr int kAcceptBatch = 128;

}  // namespace

ConnectionPool::ConnectionPool(const ConnectionLimits& limits, Dispatch dispatch)
    : limits_(limits), dispatch_(std::move(dispatch)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ConnectionPool::~ConnectionPool() {
  for (Waiting& w : waiting_) {
    if (w.conn) ::close(w.conn->fd);
  }
  if (wake_ >= 0) ::close(wake_);
}

void ConnectionPool::giveBack(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(mutex_);
    returned_.push_back(std::move(conn));
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

void ConnectionPool::ended(const std::string& peer) {
  {
    std::lock_guard lock(mutex_);
    ended_.push_back(peer);
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

std::uint64_t ConnectionPool::watchHangup(int fd, std::atomic<bool>* gone) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextWatch_++;
    watches_.push_back({id, fd, gone});
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  return id;
}

void ConnectionPool::unwatch(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(watches_, [id](const Watch& w) { return w.id == id; });
}

// A watched descriptor may have been unwatched, closed and reused while the
// poll ran: only a watch still registered under its id is told.
void ConnectionPool::noticeHangups(const std::vector<pollfd>& fds, std::size_t from,
                                   const std::vector<std::uint64_t>& ids) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if ((fds[from + i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
    const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) { return w.id == ids[i]; });
    if (it == watches_.end()) continue;
    it->gone->store(true, std::memory_order_release);
    watches_.erase(it);
  }
}

Status ConnectionPool::run(int listenFd) {
  if (wake_ < 0) return fail(strprintf("eventfd: %s", std::strerror(errno)));
  // Accepting runs until the queue is empty, which must not block.
  if (const int flags = ::fcntl(listenFd, F_GETFL); flags < 0 || ::fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return fail(strprintf("listener: %s", std::strerror(errno)));
  }
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> watchIds;
  while (true) {
    collect();
    expire();
    std::erase_if(waiting_, [](const Waiting& w) { return !w.conn; });

    const auto now = Clock::now();
    const bool listening = admitting() && now >= acceptPausedUntil_;
    auto next = now + std::chrono::seconds(60);
    if (!listening && acceptPausedUntil_ > now) next = std::min(next, acceptPausedUntil_);
    fds.assign({{wake_, POLLIN, 0}, {listening ? listenFd : -1, POLLIN, 0}});
    // A connection with a reply to finish is not read meanwhile: the
    // requests a client sends ahead of time wait in the kernel.
    for (const Waiting& w : waiting_) {
      fds.push_back({w.conn->fd, static_cast<short>(w.conn->writing() ? POLLOUT : POLLIN), 0});
      next = std::min(next, deadline(*w.conn));
    }
    // Connections being served, watched only for their client's leaving:
    // their bytes belong to the serving thread.
    const std::size_t watchFrom = fds.size();
    watchIds.clear();
    {
      std::lock_guard lock(mutex_);
      for (const Watch& w : watches_) {
        fds.push_back({w.fd, POLLRDHUP, 0});
        watchIds.push_back(w.id);
      }
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(strprintf("poll: %s", std::strerror(errno)));
    }
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(wake_, &count, sizeof count);
    }
    if (!watchIds.empty()) noticeHangups(fds, watchFrom, watchIds);
    const std::size_t watched = waiting_.size();  // receiving may not add any
    for (std::size_t i = 0; i < watched; ++i) {
      if (fds[i + 2].revents == 0 || !waiting_[i].conn) continue;
      if (waiting_[i].conn->writing()) {
        flush(waiting_[i]);
      } else {
        receive(waiting_[i]);
      }
    }
    if (fds[1].revents != 0) {
      for (int i = 0; i < kAcceptBatch && admitting(); ++i) {
        const auto accepted = acceptOne(listenFd);
        if (!accepted) return fail(accepted.error());
        if (!*accepted) break;
      }
    }
  }
}

// Connections back from serving threads finish their replies, then wait
// for their next request (and may already hold it) or end; closed ones
// leave the counts.
void ConnectionPool::collect() {
  std::vector<std::unique_ptr<Connection>> returned;
  std::vector<std::string> ended;
  {
    std::lock_guard lock(mutex_);
    returned.swap(returned_);
    ended.swap(ended_);
  }
  for (const std::string& peer : ended) release(peer);
  const auto now = Clock::now();
  for (auto& conn : returned) {
    conn->since = now;
    conn->lastProgress = now;
    conn->firstByte.reset();
    waiting_.push_back({std::move(conn), HeadScanner{}});
    if (!waiting_.back().conn->writing()) replied(waiting_.back());
  }
}

// Writes what the socket takes of the rest of a reply.
void ConnectionPool::flush(Waiting& w) {
  Connection& c = *w.conn;
  const ssize_t n =
      ::send(c.fd, c.unsent.data() + c.unsentFrom, c.unsent.size() - c.unsentFrom, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    drop(w);  // the client went away
    return;
  }
  c.unsentFrom += static_cast<std::size_t>(n);
  c.lastProgress = Clock::now();
  if (c.writing()) return;
  c.clearUnsent();
  c.since = c.lastProgress;
  replied(w);
}

// The reply is out: the connection waits for its next request, which may
// be here already, or ends.
void ConnectionPool::replied(Waiting& w) {
  Connection& c = *w.conn;
  switch (c.afterReply) {
    case Connection::AfterReply::nextRequest:
      if (!c.bytes.empty()) {
        c.firstByte = c.since;
        examine(w);
      }
      return;
    case Connection::AfterReply::drain:
      if (!c.draining && ::shutdown(c.fd, SHUT_WR) != 0) break;
      c.draining = true;
      secureWipe(c.bytes.data(), c.bytes.capacity());
      c.bytes.clear();
      return;
    case Connection::AfterReply::close:
      break;
  }
  drop(w);
}

void ConnectionPool::expire() {
  const auto now = Clock::now();
  for (Waiting& w : waiting_) {
    if (w.conn && deadline(*w.conn) <= now) drop(w);
  }
}

Clock::time_point ConnectionPool::deadline(const Connection& c) const {
  if (c.writing()) return std::min(c.replyDeadline, c.lastProgress + limits_.stallTimeout);
  if (c.draining) return std::min(c.since + kDrainTime, c.lastProgress + kDrainPause);
  if (c.firstByte) return *c.firstByte + limits_.headTimeout;
  return c.since + (c.served == 0 ? limits_.readTimeout : limits_.idleTimeout);
}

// At the limit a new connection still gets in while any held one can make
// way: every connection waiting for its request can.
bool ConnectionPool::admitting() const {
  if (held_ < limits_.maxConnections) return true;
  return std::any_of(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.conn != nullptr; });
}

Result<bool> ConnectionPool::acceptOne(int listenFd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    switch (err) {
      case EAGAIN:
        return false;
      case EINTR: case ECONNABORTED: case EPROTO: case EPERM:
        return true;
      case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
        // Out of descriptors or memory for a moment: connections ending
        // will free some.
        acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(100);
        return false;
      default:
        return fail(strprintf("accept: %s", std::strerror(err)));
    }
  }
  std::string peer = addressText(addr);
  if (held_ >= limits_.maxConnections && !evict(nullptr)) {
    ::close(fd);
    return true;
  }
  if (perAddress_[peer] >= limits_.maxConnectionsPerAddress && !evict(&peer)) {
    ::close(fd);
    return true;
  }
  ++held_;
  ++perAddress_[peer];
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &limits_.sendBufferBytes, sizeof limits_.sendBufferBytes);
  auto conn = std::make_unique<Connection>(fd, std::move(peer));
  conn->since = Clock::now();
  conn->lastProgress = conn->since;
  waiting_.push_back({std::move(conn), HeadScanner{}});
  // A client's head is usually there already (under a flood it waited in
  // the queue): read it now, so that the connection is served, not made to
  // wait a round where it could be the one to make way.
  receive(waiting_.back());
  return true;
}

// How readily a waiting connection makes way: the greater, the sooner.
//   - One that has paused goes first: it has sent no byte of its head and
//     taken no byte of its reply for kNormalPause (a draining one always
//     has: it is done). Among those, one with nothing of a request here
//     (new, kept alive, draining, or waiting for its client to read its
//     reply) before one that has sent part of a head, then the longest
//     paused.
//   - Among those at work, one of the address that holds the most
//     connections, so that a stream of new connections from many
//     addresses, each at work for a moment, takes the places of its own
//     before that of a client holding few; then the longest quiet. A new
//     connection whose head is on its way is at work too.
// So a head still arriving at a normal pace goes last, and goes only when
// every other waiting connection is at work too.
struct ConnectionPool::Standing {
  bool paused = false;
  bool idle = false;      // paused ones only
  std::size_t held = 0;   // those at work only
  Clock::duration quiet{};
  auto operator<=>(const Standing&) const = default;
};

ConnectionPool::Standing ConnectionPool::standing(const Connection& c, Clock::time_point now) const {
  const Clock::duration quiet = now - c.lastProgress;
  if (c.draining || quiet >= kNormalPause) return {true, !c.firstByte, 0, quiet};
  const auto held = perAddress_.find(c.peer);
  return {false, false, held == perAddress_.end() ? 0 : held->second, quiet};
}

// Closes the waiting connection (of `peer`, when given) with the greatest
// standing. Real clients send a head at once, read their replies and are
// handed out when a head is whole, so whoever waits here without progress
// is slow or absent. False when nothing waits.
bool ConnectionPool::evict(const std::string* peer) {
  const auto now = Clock::now();
  Waiting* victim = nullptr;
  Standing most;
  for (Waiting& w : waiting_) {
    if (!w.conn || (peer != nullptr && w.conn->peer != *peer)) continue;
    const Standing s = standing(*w.conn, now);
    if (victim == nullptr || most < s) {
      victim = &w;
      most = s;
    }
  }
  if (victim == nullptr) return false;
  drop(*victim);
  return true;
}

void ConnectionPool::receive(Waiting& w) {
  char chunk[16384];
  const ssize_t n = ::recv(w.conn->fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (w.conn->draining) {
    if (n <= 0) {
      drop(w);
    } else {
      secureWipe(chunk, static_cast<std::size_t>(n));
      w.conn->lastProgress = Clock::now();
    }
    return;
  }
  if (n == 0 && !w.conn->bytes.empty()) {
    // The client sent part of a head and said it sends no more: it is told
    // the request was malformed (it may still read).
    w.conn->refusal = 400;
    handOut(w);
    return;
  }
  if (n <= 0) {
    drop(w);  // the client went away
    return;
  }
  w.conn->append(chunk, static_cast<std::size_t>(n));
  secureWipe(chunk, static_cast<std::size_t>(n));
  w.conn->lastProgress = Clock::now();
  if (!w.conn->firstByte) w.conn->firstByte = w.conn->lastProgress;
  examine(w);
}

// Hands the connection out once its head is whole, or once it broke a limit.
void ConnectionPool::examine(Waiting& w) {
  Connection& c = *w.conn;
  const auto end = w.scanner.scan(c.bytes);
  // Copying the request in and searching it left its bytes (a body may hold
  // a Master Secret) in the vector registers; what this thread calls next,
  // the serving thread's start among it, must not find them there.
  clearVectorRegisters();
  std::size_t pending = 0;
  for (const Waiting& other : waiting_) {
    if (other.conn) pending += other.conn->bytes.size();
  }
  if (end.value_or(c.bytes.size()) > limits_.maxHeaderBytes || w.scanner.lines() > limits_.maxHeaderFields + 1 ||
      (!end && pending > limits_.maxPendingHeadBytes)) {
    c.refusal = 431;
    handOut(w);
  } else if (end) {
    c.headLength = *end;
    handOut(w);
  }
}

void ConnectionPool::handOut(Waiting& w) { dispatch_(std::move(w.conn)); }

void ConnectionPool::drop(Waiting& w) {
  ::close(w.conn->fd);
  release(w.conn->peer);
  w.conn.reset();
}

void ConnectionPool::release(const std::string& peer) {
  --held_;
  if (auto it = perAddress_.find(peer); it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

}  // namespace krv99
