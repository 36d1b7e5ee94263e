// The seam to the network, beside env's seam to files: listening sockets,
// sockets handed over by a service manager (systemd's socket activation,
// inetd), and connections read and written with deadlines. asio does the
// work behind it and never shows through: callers see endpoints as text,
// failures as errno's numbers (syserror), and plain callbacks.
//
// Threading: one loop is run by one thread, its I/O thread. Every callback
// (accept, read, write, post) runs on that thread, one at a time, so that a
// session's state needs no lock. Other threads (a thread that commits mail
// to disk) hand their results back with post(), the one call that is safe
// from any thread besides stop() and stopaccepting().
#ifndef KXPOST_NET_NET_H_
#define KXPOST_NET_NET_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"

namespace kx {

namespace net {

// Where a socket is bound or what it is connected to. ip is empty for a
// socket that is not TCP over IP (a pipe, an AF_UNIX socket).
struct endpoint {
  std::string ip;  // "127.0.0.1", "::1", "::ffff:127.0.0.1"
  std::uint16_t port = 0;

  bool isip() const { return !ip.empty(); }
  // This machine's own loopback address: 127.0.0.1, ::1 or ::ffff:127.0.0.1,
  // and nothing else (127.0.0.2 may be set up to stand for another host).
  bool loopback() const;
  // "127.0.0.1:2525", "[::1]:2525", or "local" for a non-IP socket.
  std::string text() const;
};

// Reads "ADDRESS:PORT" or "[IPV6]:PORT" with a numeric address (no host
// name: a listen address that a resolver could change is not one an
// administrator checked). False with *why otherwise.
bool parseendpoint(std::string_view text, endpoint* out, std::string* why);

// One connection, owned by whoever accepted it. At most one read and one
// write may be under way at a time. Callbacks run on the loop's thread and
// never after the connection is destroyed.
class connection {
 public:
  // data is what arrived (valid during the call only); an empty data with
  // err 0 is the peer's end of input; ETIMEDOUT when nothing came in time.
  using readdone = std::function<void(syserror err, std::string_view data)>;
  using writedone = std::function<void(syserror err)>;

  virtual ~connection() = default;
  virtual void read(std::chrono::milliseconds timeout, readdone done) = 0;
  // Writes all of data, or fails (ETIMEDOUT when the peer takes none of it
  // in time).
  virtual void write(std::string data, std::chrono::milliseconds timeout, writedone done) = 0;
  virtual const endpoint& local() const = 0;
  virtual const endpoint& peer() const = 0;
  // Closes at once; reads and writes under way end with ECANCELED.
  virtual void close() noexcept = 0;
};

// Called with each new connection; the acceptor owns it from then on.
using acceptor = std::function<void(std::unique_ptr<connection>)>;

// A socket the service manager handed over, not yet served.
class passedsocket {
 public:
  passedsocket() = default;  // none
  passedsocket(passedsocket&&) noexcept;
  passedsocket& operator=(passedsocket&&) noexcept;
  ~passedsocket();  // closes it, when not served

  // A listening socket (SO_ACCEPTCONN), or one connection already accepted
  // (systemd's Accept=yes, inetd).
  bool listening() const { return listening_; }
  const endpoint& local() const { return local_; }

 private:
  friend class loop;
  friend syserror passedsockets(std::vector<passedsocket>* out);
  friend syserror standardsocket(passedsocket* out);
  std::intptr_t native_ = -1;
  bool listening_ = false;
  bool stream_ = false;  // a pipe or other stream that is no socket
  endpoint local_;
};

// The sockets systemd passed (LISTEN_PID naming this process, LISTEN_FDS
// counting descriptors from 3); none when the variables are not set or
// name another process. The variables are removed, so that a child never
// takes them for its own. EBADF when a passed descriptor is not a socket.
syserror passedsockets(std::vector<passedsocket>* out);

// Standard input and output as one connection, for a program that inetd
// (or a test's pipe) starts with its client on them. A socket on standard
// input gives its addresses; a pipe has none (endpoint::isip() false).
syserror standardsocket(passedsocket* out);

class loop {
 public:
  loop();
  loop(const loop&) = delete;
  loop& operator=(const loop&) = delete;
  ~loop();

  // Listens on at; *bound, when given, is the address taken (port 0 picks
  // a free one). EADDRINUSE, EADDRNOTAVAIL, EACCES as the system says.
  syserror listen(const endpoint& at, const acceptor& each, endpoint* bound = nullptr);
  // Serves a passed socket: accepts on a listening one, or hands a connected
  // one to each once, from the loop's thread.
  syserror serve(passedsocket socket, const acceptor& each);

  // Runs job on the loop's thread, soon. Safe from any thread.
  void post(std::function<void()> job);
  // Runs until stop(), or until nothing is left to do (no listener, no
  // connection, no job, no timer).
  void run();
  // Closes the listeners; connections go on. Safe from any thread.
  void stopaccepting();
  // Ends run() as soon as the callback under way returns. Safe from any
  // thread.
  void stop();

 private:
  // Gives each a connection from the loop's thread, once it runs.
  void handover(std::unique_ptr<connection> c, const acceptor& each);

  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace net

}  // namespace kx

#endif  // KXPOST_NET_NET_H_
