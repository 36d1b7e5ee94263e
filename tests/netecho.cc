// A stand-in server for the network seam's end-to-end tests: serves the
// sockets a service manager passed, or with --stdio its standard input and
// output, echoing each read upper-cased, and exits once its first client
// has ended. It prints what it was given on standard error, for the test.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/net.h"

namespace kx {

namespace {

struct echo {
  net::loop loop;
  std::unique_ptr<net::connection> conn;

  void serve() {
    conn->read(std::chrono::seconds(10), [this](syserror err, std::string_view data) {
      if (err != 0 || data.empty()) {
        loop.stop();
        return;
      }
      std::string up(data);
      for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      conn->write(up, std::chrono::seconds(10), [this](syserror werr) {
        if (werr != 0) {
          loop.stop();
          return;
        }
        serve();
      });
    });
  }
  net::acceptor acceptor() {
    return [this](std::unique_ptr<net::connection> c) {
      if (conn) return;  // one client is all a test needs
      std::fprintf(stderr, "peer %s\n", c->peer().text().c_str());
      conn = std::move(c);
      serve();
    };
  }
};

}  // namespace

int run(int argc, char** argv) {
  echo server;
  std::vector<net::passedsocket> passed;
  if (argc > 1 && std::strcmp(argv[1], "--stdio") == 0) {
    passed.emplace_back();
    if (net::standardsocket(&passed.back()) != 0) return 2;
  } else if (net::passedsockets(&passed) != 0 || passed.empty()) {
    std::fprintf(stderr, "no sockets passed\n");
    return 3;
  }
  for (net::passedsocket& socket : passed) {
    std::fprintf(stderr, "%s %s\n", socket.listening() ? "listening" : "connected", socket.local().text().c_str());
    if (server.loop.serve(std::move(socket), server.acceptor()) != 0) return 4;
  }
  server.loop.run();
  return 0;
}

}  // namespace kx

int main(int argc, char** argv) { return kx::run(argc, argv); }
