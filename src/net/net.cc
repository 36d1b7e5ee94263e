/*
 * Builds the program's connection, listener and loop types on asio. It serves sockets bound here,
 * sockets handed over through the LISTEN_PID and LISTEN_FDS socket-activation variables, and
 * standard input, either as a socket or as a pipe read together with standard output. Every
 * accept, read, write, timer and handover runs as a handler on the one io_context in loop::state,
 * so callbacks only run inside loop::run. Each stream becomes a streamconnection whose reads and
 * writes take a deadline and report an errno-style code, with asio's codes mapped to errno
 * numbers.
 */
#include "net/net.h"

#include <fcntl.h>

#include <array>
#include <asio.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <list>
#include <utility>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kx {

namespace net {

namespace {

using tcp = asio::ip::tcp;

// Each connection's reads are at most this much at a time: an idle
// connection costs this buffer and its socket, nothing more.
constexpr std::size_t readsize = 8192;
// The listen queue length used only for sockets that loop::listen binds; passed listening sockets
// are not listened on again here.
constexpr int backlog = 128;

// asio's codes as errno's numbers, alike on every system.
syserror errnoof(const asio::error_code& ec) {
  // 0 stands for success in every syserror this file returns.
  if (!ec) return 0;
  if (ec == asio::error::operation_aborted) return ECANCELED;
  if (ec == asio::error::timed_out) return ETIMEDOUT;
  if (ec == asio::error::connection_reset) return ECONNRESET;
  if (ec == asio::error::connection_aborted) return ECONNABORTED;
  if (ec == asio::error::broken_pipe) return EPIPE;
  if (ec == asio::error::address_in_use) return EADDRINUSE;
  if (ec == asio::error::address_family_not_supported) return EAFNOSUPPORT;
  if (ec == asio::error::access_denied) return EACCES;
  if (ec == asio::error::no_descriptors) return EMFILE;
  if (ec == asio::error::not_socket) return ENOTSOCK;
  if (ec == asio::error::bad_descriptor) return EBADF;
  if (ec == asio::error::invalid_argument) return EINVAL;
#if defined(_WIN32)
  if (ec.value() == 10049) return EADDRNOTAVAIL;  // WSAEADDRNOTAVAIL
  if (ec.value() == 10047) return EAFNOSUPPORT;   // WSAEAFNOSUPPORT
  return EIO;
#else
  // Elsewhere asio's system category already carries errno values, which pass through unchanged;
  // any other category, such as asio's misc or netdb errors, becomes EIO.
  if (ec.category() == asio::system_category()) return ec.value();
  return EIO;
#endif
}

// Works for any asio IP endpoint; ip holds asio's canonical text of the address.
template <class Endpoint>
endpoint endpointof(const Endpoint& at) {
  endpoint out;
  out.ip = at.address().to_string();
  out.port = at.port();
  return out;
}

// One connection over a stream: a socket, or standard input and output
// (two pipes). Its asynchronous operations hold the shared state, not the
// connection, so that a connection destroyed while a read is under way
// leaves a completion that finds nobody to call.
template <class Stream>
class streamconnection final : public connection {
 public:
  // out is null for a socket; for the pipe pair, in is a copy of standard input and out a copy of
  // standard output.
  streamconnection(Stream in, std::unique_ptr<Stream> out, endpoint local, endpoint peer)
      : shared_(std::make_shared<shared>(std::move(in), std::move(out))),
        local_(std::move(local)),
        peer_(std::move(peer)) {}
  // Closing here sets the shared flag, so completions still pending after destruction drop their
  // callbacks instead of calling them.
  ~streamconnection() override { close(); }

  void read(std::chrono::milliseconds timeout, readdone done) override {
    // The lambda holds s, a copy of the shared pointer, so the buffer, timers and callback live
    // until asio finishes the operation, even after the connection is gone.
    auto s = shared_;
    // One read at a time: the shared state has a single readdone slot.
    s->readdone = std::move(done);
    s->readtimedout = false;
    arm(s, s->readtimer, timeout, &shared::readtimedout);
    s->in.async_read_some(asio::buffer(s->buffer), [s](const asio::error_code& ec, std::size_t n) {
      s->readtimer.cancel();
      if (s->closed) return;
      connection::readdone done = std::move(s->readdone);
      // Bytes read are delivered before any error is looked at; end of input comes as code 0 with
      // an empty view.
      if (n > 0) {
        done(0, std::string_view(s->buffer.data(), n));
      } else if (ec == asio::error::eof) {
        done(0, {});
      } else {
        // A deadline cancels the stream, so ec is operation_aborted here; the flag the timer set
        // turns that into ETIMEDOUT. A zero-byte read with no error code becomes EIO.
        done(s->readtimedout ? ETIMEDOUT : (ec ? errnoof(ec) : EIO), {});
      }
    });
  }

  void write(std::string data, std::chrono::milliseconds timeout, writedone done) override {
    auto s = shared_;
    s->writedone = std::move(done);
    // The data is moved into shared state because async_write reads from it until it completes,
    // long after this call returns.
    s->writing = std::move(data);
    s->writetimedout = false;
    arm(s, s->writetimer, timeout, &shared::writetimedout);
    // async_write keeps writing until every byte is sent or an error stops it, so done gets only a
    // code, not a count.
    asio::async_write(s->output(), asio::buffer(s->writing), [s](const asio::error_code& ec, std::size_t) {
      s->writetimer.cancel();
      if (s->closed) return;
      s->writing.clear();
      connection::writedone done = std::move(s->writedone);
      done(s->writetimedout ? ETIMEDOUT : errnoof(ec));
    });
  }

  const endpoint& local() const override { return local_; }
  const endpoint& peer() const override { return peer_; }

  void close() noexcept override {
    // Safe to call twice: the destructor calls it again after any explicit close.
    if (shared_->closed) return;
    shared_->closed = true;
    asio::error_code ignored;
    // A timer that cannot be cancelled fires later and finds the
    // connection closed: nothing is lost by going on.
    try {
      shared_->readtimer.cancel();
      shared_->writetimer.cancel();
    } catch (const std::system_error&) {
    }
    // Closing aborts pending operations; their completions find closed set and return without
    // calling back.
    shared_->in.close(ignored);
    if (shared_->out) shared_->out->close(ignored);
  }

 private:
  struct shared {
    // The timers take in's executor through this->in, which is already constructed because in is
    // declared before them.
    shared(Stream in, std::unique_ptr<Stream> out)
        : in(std::move(in)),
          out(std::move(out)),
          readtimer(this->in.get_executor()),
          writetimer(this->in.get_executor()) {}
    // Writes go to standard output for the pipe pair, and to the socket itself otherwise.
    Stream& output() { return out ? *out : in; }

    Stream in;
    std::unique_ptr<Stream> out;  // standard output; null for a socket
    asio::steady_timer readtimer;
    asio::steady_timer writetimer;
    std::array<char, readsize> buffer{};
    std::string writing;
    connection::readdone readdone;
    connection::writedone writedone;
    bool readtimedout = false;
    bool writetimedout = false;
    bool closed = false;
  };

  // A deadline cancels the stream's operations; the completion then tells
  // a timeout from a close by the flag.
  static void arm(const std::shared_ptr<shared>& s, asio::steady_timer& timer, std::chrono::milliseconds timeout,
                  bool shared::*flag) {
    // expires_after cancels any earlier wait on this timer, whose handler then gets an error code
    // and returns.
    timer.expires_after(timeout);
    timer.async_wait([s, flag](const asio::error_code& ec) {
      // A wait cancelled because the operation finished first, or a connection already closed,
      // changes nothing.
      if (ec || s->closed) return;
      (*s).*flag = true;
      asio::error_code ignored;
      // Both directions are cancelled, so a deadline on one side also ends a pending operation on
      // the other, which reports ECANCELED because its own flag is unset.
      s->in.cancel(ignored);
      if (s->out) s->out->cancel(ignored);
    });
  }

  std::shared_ptr<shared> shared_;
  endpoint local_;
  endpoint peer_;
};

template <class Socket>
std::unique_ptr<connection> socketconnection(Socket socket) {
  asio::error_code ec;
  endpoint local, peer;
  // Only TCP sockets get addresses; a local-domain socket keeps default endpoints, as does either
  // TCP address that cannot be read.
  if constexpr (std::is_same_v<Socket, tcp::socket>) {
    auto l = socket.local_endpoint(ec);
    if (!ec) local = endpointof(l);
    auto p = socket.remote_endpoint(ec);
    if (!ec) peer = endpointof(p);
  }
  return std::make_unique<streamconnection<Socket>>(std::move(socket), nullptr, std::move(local), std::move(peer));
}

}  // namespace

bool endpoint::loopback() const { return ip == "127.0.0.1" || ip == "::1" || ip == "::ffff:127.0.0.1"; }

std::string endpoint::text() const {
  if (!isip()) return "local";
  std::string port = std::to_string(this->port);
  // An IPv6 address is bracketed so that the port's colon is unambiguous: ::1 with port 25 gives
  // "[::1]:25".
  return ip.find(':') != std::string::npos ? "[" + ip + "]:" + port : ip + ":" + port;
}

bool parseendpoint(std::string_view text, endpoint* out, std::string* why) {
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    // The ']' must be followed directly by ':'; "[::1]:" passes this check and is refused below
    // for its empty port.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *why = "an IPv6 address is written [ADDRESS]:PORT";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    std::size_t colon = text.rfind(':');
    // Without brackets exactly one colon is allowed, so an unbracketed IPv6 address such as ::1:25
    // is refused here.
    if (colon == std::string_view::npos || text.find(':') != colon) {
      *why = "an address is written ADDRESS:PORT, or [ADDRESS]:PORT for IPv6";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned value = 0;
  auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The whole port must be digits: "080" is read as 80, while "+25", "25x" and "65536" are
  // refused.
  if (port.empty() || err != std::errc() || end != port.data() + port.size() || value > 65535) {
    *why = "the port must be a number from 0 to 65535";
    return false;
  }
  asio::error_code ec;
  asio::ip::address address = asio::ip::make_address(std::string(host), ec);
  if (ec || (address.is_v6() && text.front() != '[')) {
    *why = "the address must be a numeric IPv4 address, or an IPv6 address in brackets";
    return false;
  }
  // The stored ip is asio's canonical text, so "[0:0::1]:25" is stored as "::1" and matches
  // loopback().
  out->ip = address.to_string();
  out->port = static_cast<std::uint16_t>(value);
  return true;
}

// --- passed sockets --------------------------------------------------------

passedsocket::passedsocket(passedsocket&& other) noexcept
    : native_(std::exchange(other.native_, -1)),
      listening_(other.listening_),
      stream_(other.stream_),
      local_(std::move(other.local_)) {}

// The old contents are moved into gone first, so this object's previous descriptor is closed when
// gone is destroyed at the end of the block.
passedsocket& passedsocket::operator=(passedsocket&& other) noexcept {
  if (this != &other) {
    passedsocket gone(std::move(*this));
    native_ = std::exchange(other.native_, -1);
    listening_ = other.listening_;
    stream_ = other.stream_;
    local_ = std::move(other.local_);
  }
  return *this;
}

// A moved-from object holds -1, and descriptors 0 to 2 are never closed here.
passedsocket::~passedsocket() {
#if !defined(_WIN32)
  // Standard input is the caller's to keep; a passed socket is ours.
  if (native_ > 2) ::close(static_cast<int>(native_));
#endif
}

#if !defined(_WIN32)
namespace {

// What a descriptor handed to us is: its family, whether it listens, and
// its own address.
syserror describesocket(int fd, passedsocket* out, bool* listening, int* family, endpoint* local) {
  (void)out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISSOCK(st.st_mode)) return ENOTSOCK;
  int accepting = 0;
  socklen_t len = sizeof accepting;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0) return errno;
  *listening = accepting != 0;
  sockaddr_storage addr{};
  socklen_t addrlen = sizeof addr;
  // For a local-domain socket *local is left as it was; only IPv4 and IPv6 addresses are
  // converted.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addrlen) != 0) return errno;
  *family = addr.ss_family;
  if (addr.ss_family == AF_INET || addr.ss_family == AF_INET6) {
    tcp::endpoint at;
    // Copies the raw address, addrlen bytes as getsockname reported, into asio's endpoint storage.
    std::memcpy(at.data(), &addr, addrlen);
    *local = endpointof(at);
  }
  return 0;
}

}  // namespace
#endif

syserror passedsockets(std::vector<passedsocket>* out) {
  out->clear();
#if defined(_WIN32)
  return 0;
#else
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  // The values are copied before unsetenv, which may invalidate the pointers getenv returned.
  // Removing the variables keeps them from reaching any child process, whether or not they were
  // meant for this one.
  std::string pidtext = pid != nullptr ? pid : "", fdstext = fds != nullptr ? fds : "";
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  // A different pid or no count means nothing was passed: success with an empty list.
  if (pidtext != std::to_string(::getpid()) || fdstext.empty()) return 0;
  int count = 0;
  auto [end, err] = std::from_chars(fdstext.data(), fdstext.data() + fdstext.size(), count);
  // Anything but a whole number from 0 to 1024 is EINVAL: "2x" and "-1" both fail.
  if (err != std::errc() || end != fdstext.data() + fdstext.size() || count < 0 || count > 1024) return EINVAL;
  for (int fd = 3; fd < 3 + count; ++fd) {
    passedsocket socket;
    socket.native_ = fd;
    int family = 0;
    syserror e = describesocket(fd, &socket, &socket.listening_, &family, &socket.local_);
    // The first failure ends the scan; sockets already pushed stay in *out, and a non-socket
    // descriptor is reported as EBADF.
    if (e != 0) return e == ENOTSOCK ? EBADF : e;
    // Only IP and local-domain sockets are accepted; those are then marked close-on-exec so that
    // they do not pass to programs run later.
    if (family != AF_INET && family != AF_INET6 && family != AF_UNIX) return EAFNOSUPPORT;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    out->push_back(std::move(socket));
  }
  return 0;
#endif
}

syserror standardsocket(passedsocket* out) {
#if defined(_WIN32)
  (void)out;
  return ENOTSUP;
#else
  passedsocket socket;
  // Descriptor 0 is never closed by the destructor, which only closes descriptors above 2.
  socket.native_ = 0;
  int family = 0;
  syserror e = describesocket(0, &socket, &socket.listening_, &family, &socket.local_);
  // When fstat says descriptor 0 is not a socket, it is taken as a pipe, and serve then answers on
  // standard output.
  if (e == ENOTSOCK) {
    socket.stream_ = true;  // a pipe: standard output answers
  } else if (e != 0) {
    return e;
  } else if (family != AF_INET && family != AF_INET6 && family != AF_UNIX) {
    return EAFNOSUPPORT;
  }
  *out = std::move(socket);
  return 0;
#endif
}

// --- the loop --------------------------------------------------------------

struct loop::state {
  // The concurrency hint of 1 tells asio that a single thread runs this loop.
  asio::io_context io{1};
  // Kept so that stopaccepting can close every acceptor; each accept handler also holds its own
  // shared pointer.
  std::list<std::shared_ptr<tcp::acceptor>> tcplisteners;
#if !defined(_WIN32)
  std::list<std::shared_ptr<asio::local::stream_protocol::acceptor>> locallisteners;
#endif
};

namespace {

// Accepts until the acceptor is closed. A failure that passes (a client gone
// before its accept, no descriptor left for a moment) is waited out briefly
// instead of spinning on it.
template <class Acceptor>
void acceptnext(const std::shared_ptr<Acceptor>& acceptor, const net::acceptor& each) {
  acceptor->async_accept([acceptor, each](const asio::error_code& ec, typename Acceptor::protocol_type::socket s) {
    // An acceptor closed by stopaccepting ends the chain, even when its last completion carries
    // some other error.
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (ec) {
      // The timer captures itself in its handler, which keeps it alive until it fires.
      auto pause = std::make_shared<asio::steady_timer>(acceptor->get_executor(), std::chrono::milliseconds(100));
      pause->async_wait([acceptor, each, pause](const asio::error_code&) {
        if (acceptor->is_open()) acceptnext(acceptor, each);
      });
      return;
    }
    // The next accept is queued only after the callback has taken this connection.
    each(socketconnection(std::move(s)));
    acceptnext(acceptor, each);
  });
}

}  // namespace

loop::loop() : state_(std::make_unique<state>()) {}
loop::~loop() = default;

syserror loop::listen(const endpoint& at, const acceptor& each, endpoint* bound) {
  asio::error_code ec;
  asio::ip::address address = asio::ip::make_address(at.ip, ec);
  if (ec) return EINVAL;
  tcp::endpoint where(address, at.port);
  auto acceptor = std::make_shared<tcp::acceptor>(state_->io);
  acceptor->open(where.protocol(), ec);
  // reuse_address lets a restarted server bind its port while old connections on it are still in
  // TIME_WAIT.
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  // [::] must not take IPv4 too: each family is listened on as asked.
  if (!ec && address.is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor->bind(where, ec);
  if (!ec) acceptor->listen(backlog, ec);
  if (ec) return errnoof(ec);
  // With port 0 the system chooses a port, and bound reports the one actually taken.
  if (bound != nullptr) *bound = endpointof(acceptor->local_endpoint(ec));
  state_->tcplisteners.push_back(acceptor);
  acceptnext(acceptor, each);
  return 0;
}

syserror loop::serve(passedsocket socket, const acceptor& each) {
#if defined(_WIN32)
  (void)socket;
  (void)each;
  return ENOTSUP;
#else
  int fd = static_cast<int>(socket.native_);
  asio::error_code ec;
  if (socket.stream_) {
    // Standard input and output are served on copies, so closing the connection leaves descriptors
    // 0 and 1 with the caller.
    int in = ::dup(0), out = ::dup(1);
    if (in < 0 || out < 0) {
      syserror e = errno;
      if (in >= 0) ::close(in);
      return e;
    }
    using stream = asio::posix::stream_descriptor;
    auto output = std::make_unique<stream>(state_->io, out);
    auto c =
        std::make_unique<streamconnection<stream>>(stream(state_->io, in), std::move(output), endpoint{}, endpoint{});
    handover(std::move(c), each);
    return 0;
  }
  bool listening = false;
  int family = 0;
  endpoint local;
  // Family and listening state are read again from the descriptor itself.
  syserror e = describesocket(fd, &socket, &listening, &family, &local);
  if (e != 0) return e;
  // Standard input stays open for the caller: the socket is served on a
  // copy of it.
  if (fd <= 2) {
    fd = ::dup(fd);
    if (fd < 0) return errno;
  }
  // asio now owns the descriptor: -1 keeps the passedsocket's destructor from closing it.
  socket.native_ = -1;
  if (family == AF_UNIX) {
    using local_protocol = asio::local::stream_protocol;
    if (listening) {
      auto acceptor = std::make_shared<local_protocol::acceptor>(state_->io, local_protocol(), fd);
      state_->locallisteners.push_back(acceptor);
      acceptnext(acceptor, each);
    } else {
      local_protocol::socket s(state_->io, local_protocol(), fd);
      handover(socketconnection(std::move(s)), each);
    }
    return 0;
  }
  // The protocol must match the socket's family for asio to assign the descriptor.
  tcp protocol = family == AF_INET6 ? tcp::v6() : tcp::v4();
  if (listening) {
    auto acceptor = std::make_shared<tcp::acceptor>(state_->io);
    acceptor->assign(protocol, fd, ec);
    if (ec) return errnoof(ec);
    state_->tcplisteners.push_back(acceptor);
    acceptnext(acceptor, each);
    return 0;
  }
  tcp::socket s(state_->io);
  s.assign(protocol, fd, ec);
  if (ec) return errnoof(ec);
  handover(socketconnection(std::move(s)), each);
  return 0;
#endif
}

// Posting defers the callback to the loop, so serve returns before it runs, and it always runs
// inside loop::run.
void loop::handover(std::unique_ptr<connection> c, const acceptor& each) {
  asio::post(state_->io, [each, c = std::move(c)]() mutable { each(std::move(c)); });
}

void loop::post(std::function<void()> job) { asio::post(state_->io, std::move(job)); }

void loop::run() {
  // restart clears the stopped state that an earlier run or stop left, so run can be called again.
  state_->io.restart();
  state_->io.run();
}

void loop::stopaccepting() {
  // Posted so the acceptors are closed between handlers on the loop's own thread; their pending
  // accepts then finish with operation_aborted and end their chains.
  asio::post(state_->io, [s = state_.get()] {
    asio::error_code ignored;
    for (auto& listener : s->tcplisteners) listener->close(ignored);
    s->tcplisteners.clear();
#if !defined(_WIN32)
    for (auto& listener : s->locallisteners) listener->close(ignored);
    s->locallisteners.clear();
#endif
  });
}

// Makes run return soon without closing anything; handlers still queued wait for the next run.
void loop::stop() { state_->io.stop(); }

}  // namespace net

}  // namespace kx
