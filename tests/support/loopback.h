// Test fixtures for network code: an HTTP(S) server on 127.0.0.1 (cpp-httplib), a raw TCP server
// on 127.0.0.1 whose handler owns each connection (for replies no HTTP library would send:
// silence, a close without reply, a cut body), a test certificate authority made with the openssl
// command, and the clearing of the proxy variables.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vesk::testing {

struct TestCertificates;

// A cpp-httplib server on 127.0.0.1, plain or with the test certificate, serving on a thread of
// its own once started. Routes are set through -> before start().
class HttpServer {
 public:
  HttpServer();
  explicit HttpServer(const TestCertificates& certs);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  httplib::Server* operator->() { return server_.get(); }
  // Binds (the socket listens from here on) and serves in the background.
  void start();
  // "{http or https}://127.0.0.1:{port}{path}"
  [[nodiscard]] std::string url(std::string_view path = "") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  int port_ = 0;
  std::thread thread_;
};

// One accepted connection, handed to the server's handler on a thread of its own.
class Connection {
 public:
  Connection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  // Reads up to and including the blank line after the headers ("" when the peer closed first).
  std::string read_head();
  // Reads the head and then Content-Length bytes of body.
  std::string read_request();
  void write(std::string_view bytes);
  // Blocks until the peer closes or the server stops; reads and drops what arrives.
  void wait_for_close();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
  int stop_fd_;
  std::string pending_;
};

class RawServer {
 public:
  using Handler = std::function<void(Connection&)>;  // the connection is closed when it returns
  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:{port}{path}"
  [[nodiscard]] std::string url(std::string_view path = "") const;
  [[nodiscard]] int accepted() const { return accepted_.load(); }

 private:
  void accept_loop();

  Handler handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor only, joined after it
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
[[nodiscard]] int unused_port();

struct TestCertificates {
  std::filesystem::path ca_file;    // the CA's certificate (PEM), to trust
  std::filesystem::path cert_file;  // the server's certificate for 127.0.0.1 and localhost
  std::filesystem::path key_file;   // the server's private key
};
// Generates a CA and a server certificate signed by it into the directory (openssl command).
[[nodiscard]] TestCertificates make_test_certificates(const std::filesystem::path& dir);

// Unsets http_proxy, https_proxy, all_proxy, no_proxy and their upper-case forms.
void clear_proxy_env();

}  // namespace vesk::testing
