// The connections between requests: accepted, admitted and watched by one
// thread, with no thread of their own, until a request head is whole. Then
// a connection is handed out to be served, and comes back with the part of
// its reply the socket did not take at once, which this thread writes as
// the client reads, and to wait for its next request if it is kept alive.
// So an idle or slow client, or one that does not read, costs a socket and
// its bytes, never a thread, and cannot delay anyone else's request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <poll.h>

#include "base/error.h"
#include "web/http/connection.h"
#include "web/http/http_text.h"

namespace krv99 {

class ConnectionPool {
 public:
  using Dispatch = std::function<void(std::unique_ptr<Connection>)>;

  // `dispatch` takes a connection whose head is whole (or refused); it runs
  // on the pool's thread and must not block.
  ConnectionPool(const ConnectionLimits& limits, Dispatch dispatch);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Accepts on `listenFd` and watches connections until accepting fails;
  // returns that failure.
  Status run(int listenFd);

  // From a serving thread: the connection waits for its next request, or
  // is drained and closed.
  void giveBack(std::unique_ptr<Connection> conn);
  // From a serving thread: a connection handed out is closed.
  void ended(const std::string& peer);

  // From a serving thread: `*gone` turns true once the client of `fd`, a
  // connection handed out, closes its side or the connection breaks, until
  // `unwatch` with the returned id (before `fd` is closed). Lets a request
  // stop work whose client has left.
  std::uint64_t watchHangup(int fd, std::atomic<bool>* gone);
  void unwatch(std::uint64_t id);

 private:
  struct Waiting {
    std::unique_ptr<Connection> conn;
    HeadScanner scanner;
  };

  void collect();
  void expire();
  bool admitting() const;
  // True when a connection was taken (or refused), false when the queue is
  // empty or accepting must pause.
  Result<bool> acceptOne(int listenFd);
  struct Standing;
  Standing standing(const Connection& c, Connection::Clock::time_point now) const;
  bool evict(const std::string* peer);
  void receive(Waiting& w);
  void flush(Waiting& w);
  void replied(Waiting& w);
  void examine(Waiting& w);
  void handOut(Waiting& w);
  void drop(Waiting& w);
  void release(const std::string& peer);
  Connection::Clock::time_point deadline(const Connection& c) const;

  const ConnectionLimits& limits_;
  Dispatch dispatch_;
  int wake_ = -1;  // an eventfd the serving threads signal

  // The pool thread's own.
  std::vector<Waiting> waiting_;  // slots emptied on the way, compacted each round
  std::size_t held_ = 0;          // waiting and handed out
  std::map<std::string, std::size_t> perAddress_;
  Connection::Clock::time_point acceptPausedUntil_{};

  struct Watch {
    std::uint64_t id;
    int fd;
    std::atomic<bool>* gone;
  };
  void noticeHangups(const std::vector<pollfd>& fds, std::size_t from, const std::vector<std::uint64_t>& ids);

  std::mutex mutex_;  // guards the lists below
  std::vector<std::unique_ptr<Connection>> returned_;
  std::vector<std::string> ended_;
  std::vector<Watch> watches_;
  std::uint64_t nextWatch_ = 1;
};

}  // namespace krv99
