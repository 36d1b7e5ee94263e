// The network seam on loopback: listening, reading and writing with
// deadlines, the addresses a connection reports, stopping, and the sockets a
// service manager passes. Clients here are plain POSIX sockets, so that the
// seam is checked against what the system itself does.
#include "net/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testutil.h"

namespace kx {

namespace {

using namespace std::chrono_literals;

// A client socket connected to at, from a given source address when one is
// named; -1 when the connection failed.
int connectto(const net::endpoint& at, const char* from = nullptr) {
  bool v6 = at.ip.find(':') != std::string::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(at.port);
    ::inet_pton(AF_INET6, at.ip.c_str(), &a.sin6_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    if (from != nullptr) {
      sockaddr_in b{};
      b.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &b.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
        ::close(fd);
        return -1;
      }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(at.port);
    ::inet_pton(AF_INET, at.ip.c_str(), &a.sin_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string readall(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends bytes, ends the client's side, and returns all the server sent back
// before it closed; the descriptor is closed.
std::string exchange(int fd, std::string_view bytes) {
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::shutdown(fd, SHUT_WR);
  std::string got = readall(fd);
  ::close(fd);
  return got;
}

net::endpoint at(const char* text) {
  net::endpoint e;
  std::string why;
  EXPECT_TRUE(net::parseendpoint(text, &e, &why)) << why;
  return e;
}

// Serves each connection by echoing what it reads, upper-cased, until the
// peer's end of input, then closes; every outcome is noted for the test.
struct echoserver {
  net::loop loop;
  std::vector<std::unique_ptr<net::connection>> conns;
  std::vector<std::string> outcomes;
  std::chrono::milliseconds timeout = 5s;

  void serve(net::connection* c) {
    c->read(timeout, [this, c](syserror err, std::string_view data) {
      if (err != 0 || data.empty()) {
        outcomes.push_back(err == 0 ? "end" : describe(err));
        c->close();
        return;
      }
      std::string up(data);
      for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      c->write(up, timeout, [this, c](syserror werr) {
        if (werr != 0) {
          outcomes.push_back("write " + describe(werr));
          return;
        }
        serve(c);
      });
    });
  }
  net::acceptor acceptor() {
    return [this](std::unique_ptr<net::connection> c) {
      conns.push_back(std::move(c));
      serve(conns.back().get());
    };
  }
};

TEST(Net, ParsesOnlyNumericAddressesWithAPort) {
  struct {
    const char* text;
    bool ok;
    const char* shown;
  } cases[] = {
      {"127.0.0.1:2525", true, "127.0.0.1:2525"},
      {"[::1]:25", true, "[::1]:25"},
      {"[::ffff:127.0.0.1]:0", true, "[::ffff:127.0.0.1]:0"},
      {"0.0.0.0:2525", true, "0.0.0.0:2525"},
      {"localhost:2525", false, ""},
      {"::1:25", false, ""},
      {"127.0.0.1", false, ""},
      {"127.0.0.1:", false, ""},
      {"127.0.0.1:65536", false, ""},
      {"127.0.0.1:25x", false, ""},
      {"[::1]", false, ""},
      {"[::1:25", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    net::endpoint e;
    std::string why;
    EXPECT_EQ(net::parseendpoint(c.text, &e, &why), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(e.text(), c.shown);
    } else {
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
}

TEST(Net, LoopbackIsThisMachinesOwnAddressOnly) {
  struct {
    const char* ip;
    bool loopback;
  } cases[] = {{"127.0.0.1", true},  {"::1", true},       {"::ffff:127.0.0.1", true},
               {"127.0.0.2", false}, {"10.0.0.1", false}, {"", false}};
  for (const auto& c : cases) {
    net::endpoint e{c.ip, 25};
    EXPECT_EQ(e.loopback(), c.loopback) << c.ip;
  }
  EXPECT_EQ(net::endpoint{}.text(), "local");
}

TEST(Net, ServesConnectionsOnIPv4AndIPv6WithTheirAddresses) {
  echoserver server;
  net::endpoint v4, v6;
  ASSERT_EQ(server.loop.listen(at("127.0.0.1:0"), server.acceptor(), &v4), 0);
  bool havev6 = server.loop.listen(at("[::1]:0"), server.acceptor(), &v6) == 0;
  std::thread io([&] { server.loop.run(); });

  int a = connectto(v4);
  ASSERT_GE(a, 0);
  EXPECT_EQ(exchange(a, "hello"), "HELLO");
  if (havev6) {
    int b = connectto(v6);
    ASSERT_GE(b, 0);
    EXPECT_EQ(exchange(b, "v6"), "V6");
  }
  server.loop.post([&] {
    for (auto& c : server.conns) {
      EXPECT_EQ(c->local().port, c->local().ip == "::1" ? v6.port : v4.port);
      EXPECT_TRUE(c->peer().loopback()) << c->peer().text();
      EXPECT_NE(c->peer().port, 0);
    }
    server.loop.stop();
  });
  io.join();
  EXPECT_EQ(server.conns.size(), havev6 ? 2u : 1u);
}

TEST(Net, APeerFromAnotherLoopbackAddressIsNotLocal) {
  echoserver server;
  net::endpoint bound;
  ASSERT_EQ(server.loop.listen(at("127.0.0.1:0"), server.acceptor(), &bound), 0);
  std::thread io([&] { server.loop.run(); });
  int fd = connectto(bound, "127.0.0.2");
  if (fd < 0) {
    server.loop.stop();
    io.join();
    GTEST_SKIP() << "this system has no 127.0.0.2 to connect from";
  }
  ::shutdown(fd, SHUT_WR);
  readall(fd);
  ::close(fd);
  server.loop.post([&] {
    ASSERT_EQ(server.conns.size(), 1u);
    EXPECT_EQ(server.conns[0]->peer().ip, "127.0.0.2");
    EXPECT_FALSE(server.conns[0]->peer().loopback());
    server.loop.stop();
  });
  io.join();
}

TEST(Net, AReadThatWaitsTooLongEndsWithATimeout) {
  echoserver server;
  server.timeout = 200ms;
  net::endpoint bound;
  ASSERT_EQ(server.loop.listen(at("127.0.0.1:0"), server.acceptor(), &bound), 0);
  std::thread io([&] { server.loop.run(); });
  int fd = connectto(bound);
  ASSERT_GE(fd, 0);
  // Nothing is sent: the server's read times out and it closes.
  EXPECT_EQ(readall(fd), "");
  ::close(fd);
  server.loop.post([&] { server.loop.stop(); });
  io.join();
  ASSERT_EQ(server.outcomes.size(), 1u);
  EXPECT_EQ(server.outcomes[0], describe(ETIMEDOUT));
}

TEST(Net, AWriteToAPeerThatReadsNothingEndsWithATimeout) {
  net::loop loop;
  std::unique_ptr<net::connection> held;
  syserror result = -2;
  net::endpoint bound;
  ASSERT_EQ(loop.listen(
                at("127.0.0.1:0"),
                [&](std::unique_ptr<net::connection> c) {
                  held = std::move(c);
                  // More than the socket buffers on both sides take.
                  held->write(std::string(64 << 20, 'x'), 300ms, [&](syserror err) {
                    result = err;
                    loop.stop();
                  });
                },
                &bound),
            0);
  int fd = connectto(bound);
  ASSERT_GE(fd, 0);
  loop.run();
  ::close(fd);
  EXPECT_EQ(result, ETIMEDOUT);
}

TEST(Net, StopAcceptingEndsTheAcceptAndRunReturnsOnceConnectionsEnd) {
  echoserver server;
  net::endpoint bound;
  net::acceptor serve = server.acceptor();
  // The listener closes once it took its first client, from another thread
  // as a server's signal handling would close it.
  std::thread stopper;
  ASSERT_EQ(server.loop.listen(
                at("127.0.0.1:0"),
                [&](std::unique_ptr<net::connection> c) {
                  serve(std::move(c));
                  stopper = std::thread([&] { server.loop.stopaccepting(); });
                },
                &bound),
            0);
  std::thread io([&] { server.loop.run(); });
  int fd = connectto(bound);
  ASSERT_GE(fd, 0);
  // The connection already accepted is still served; run() returns when its
  // client ends, with nothing left to do.
  EXPECT_EQ(exchange(fd, "ok"), "OK");
  io.join();
  stopper.join();
  EXPECT_LT(connectto(bound), 0) << "still listening";
}

TEST(Net, AConnectionDestroyedWhileItReadsCallsNobody) {
  net::loop loop;
  net::endpoint bound;
  bool called = false;
  ASSERT_EQ(loop.listen(
                at("127.0.0.1:0"),
                [&](std::unique_ptr<net::connection> c) {
                  c->read(5s, [&](syserror, std::string_view) { called = true; });
                  c.reset();  // gone with its read under way
                  loop.stopaccepting();
                },
                &bound),
            0);
  int fd = connectto(bound);
  ASSERT_GE(fd, 0);
  loop.run();
  ::close(fd);
  EXPECT_FALSE(called);
}

TEST(Net, AnAddressInUseIsRefused) {
  net::loop loop;
  net::endpoint bound;
  ASSERT_EQ(loop.listen(
                at("127.0.0.1:0"), [](std::unique_ptr<net::connection>) {}, &bound),
            0);
  net::loop other;
  EXPECT_EQ(other.listen(bound, [](std::unique_ptr<net::connection>) {}), EADDRINUSE);
}

// Socket activation as systemd hands it over: descriptors from 3 on, named
// by LISTEN_PID and LISTEN_FDS, in a child so that descriptor 3 is free.
TEST(Net, PassedSocketsAreToldListeningFromConnected) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  net::endpoint bound{"127.0.0.1", ntohs(a.sin_port)};
  int client = connectto(bound);
  ASSERT_GE(client, 0);
  int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);

  pid_t pid = ::fork();
  if (pid == 0) {
    // 3: the listener, 4: the connection accepted.
    if (::dup2(listener, 3) < 0 || ::dup2(accepted, 4) < 0) ::_exit(10);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDS", "2", 1);
    std::vector<net::passedsocket> passed;
    if (net::passedsockets(&passed) != 0 || passed.size() != 2) ::_exit(11);
    if (!passed[0].listening() || passed[1].listening()) ::_exit(12);
    if (passed[0].local().port != bound.port) ::_exit(13);
    if (std::getenv("LISTEN_FDS") != nullptr) ::_exit(14);
    // The connected one is served once, as one connection.
    net::loop loop;
    std::unique_ptr<net::connection> got;
    if (loop.serve(std::move(passed[1]), [&](std::unique_ptr<net::connection> c) {
          got = std::move(c);
          got->write("hi", 1s, [&](syserror) { loop.stop(); });
        }) != 0) {
      ::_exit(15);
    }
    loop.run();
    ::_exit(got && got->peer().loopback() ? 0 : 16);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  char buf[2];
  EXPECT_EQ(::read(client, buf, 2), 2);
  ::close(client);
  ::close(accepted);
  ::close(listener);
}

TEST(Net, VariablesForAnotherProcessAreNotTaken) {
  ::setenv("LISTEN_PID", "1", 1);
  ::setenv("LISTEN_FDS", "1", 1);
  std::vector<net::passedsocket> passed;
  EXPECT_EQ(net::passedsockets(&passed), 0);
  EXPECT_TRUE(passed.empty());
  EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
}

// A port on 127.0.0.1 that nothing listens on at the moment.
std::uint16_t freeport() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A client of the stand-in server under systemd-socket-activate, which
// passes either its listening socket or, with -a, each connection.
TEST(Net, SystemdSocketActivationListeningAndAccepted) {
  const std::string activate = "/usr/bin/systemd-socket-activate";
  ASSERT_TRUE(exists(activate)) << "systemd-socket-activate is missing: apt-get install systemd";
  for (bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "-a" : "listening");
    net::endpoint where{"127.0.0.1", freeport()};
    std::vector<std::string> args = {"-l", where.text()};
    if (accepted) args.emplace_back("-a");
    args.emplace_back(NETECHO_BINARY);
    spawned run(activate, args);
    int fd = -1;
    ASSERT_TRUE(waitfor([&] { return (fd = connectto(where)) >= 0; }, 10));
    EXPECT_EQ(exchange(fd, "ping"), "PING");
    // systemd-socket-activate -a goes on listening once its child ended.
    if (accepted) ::kill(run.pid(), SIGTERM);
    runresult r = run.wait(10);
    if (!accepted) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("listening " + where.text()), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find("connected " + where.text()), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find("peer 127.0.0.1:"), std::string::npos) << r.err;
  }
}

// inetd's way, and a test's pipe: the client on standard input and output.
TEST(Net, StandardInputAndOutputServeAsOneConnection) {
  runresult r = runprogram(NETECHO_BINARY, {"--stdio"}, "from a pipe\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "FROM A PIPE\n");
  EXPECT_NE(r.err.find("peer local"), std::string::npos) << r.err;
}

}  // namespace

}  // namespace kx
