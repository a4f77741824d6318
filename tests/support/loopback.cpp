/*
 * Loopback servers and helpers for network tests. HttpServer wraps a cpp-httplib server that
 * serves on its own thread. RawServer accepts on a thread of its own and runs the handler for each
 * connection on a worker thread. One stop pipe is shared by the acceptor and every Connection, so
 * a single byte written at destruction wakes all of their waits. The file also has helpers for a
 * free port, a CA-signed certificate made with the openssl command, and clearing the proxy
 * variables.
 */
#include "support/loopback.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vesk::testing {
namespace {

// Binding port 0 lets the kernel choose a free port, and getsockname reads that choice back into
// `port`. Any failure before that throws.
int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
  if (::listen(fd, 64) != 0) throw std::runtime_error("listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Waits until fd is readable; false when the stop pipe fired first.
bool wait_readable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0) continue;
    // The stop pipe is checked first, so stopping wins when both are ready. Its byte is never
    // read, so it stays readable for every later wait.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {}

HttpServer::HttpServer(const TestCertificates& certs)
    : server_(std::make_unique<httplib::SSLServer>(certs.cert_file.c_str(), certs.key_file.c_str())),
      scheme_("https") {}

HttpServer::~HttpServer() {
  // stop() must come before join, because otherwise listen_after_bind never returns.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  // A failed ASSERT returns from start before the thread exists. The destructor then finds thread_
  // not joinable and skips the join.
  ASSERT_GT(port_, 0) << "no port on 127.0.0.1";
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

std::string HttpServer::url(std::string_view path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string Connection::read_head() {
  char buf[4096];
  for (;;) {
    const auto end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending_.substr(0, end + 4);
      // Bytes after the blank line stay in pending_. For example, if one recv brings the head plus
      // 10 body bytes, those 10 are left for read_request's body.
      pending_.erase(0, end + 4);
      return head;
    }
    if (!wait_readable(fd_, stop_fd_)) return "";
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return "";
    pending_.append(buf, static_cast<size_t>(n));
  }
}

std::string Connection::read_request() {
  std::string head = read_head();
  std::size_t length = 0;
  // Only these two spellings are matched. strtoul skips the space after the colon, so
  // "Content-Length: 5" gives 5. A head with neither leaves the length at 0 and the body is not
  // read.
  for (std::string_view key : {"content-length:", "Content-Length:"}) {
    const auto at = head.find(key);
    if (at != std::string::npos) length = std::strtoul(head.c_str() + at + key.size(), nullptr, 10);
  }
  char buf[4096];
  while (pending_.size() < length) {
    if (!wait_readable(fd_, stop_fd_)) break;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending_.append(buf, static_cast<size_t>(n));
  }
  // If the peer closes or the server stops early, the body is cut to what arrived.
  const std::size_t take = std::min(length, pending_.size());
  head += pending_.substr(0, take);
  pending_.erase(0, take);
  return head;
}

void Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Partial sends loop, and
    // an error drops the rest of the bytes silently.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Connection::wait_for_close() {
  char buf[4096];
  while (wait_readable(fd_, stop_fd_)) {
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;
  }
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = listen_on_loopback(port_);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
  const char byte = 1;
  (void)!::write(stop_pipe_[1], &byte, 1);
  acceptor_.join();
  // Only the acceptor touched workers_, so it can be iterated once the acceptor has been joined.
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawServer::accept_loop() {
  while (wait_readable(listen_fd_, stop_pipe_[0])) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    accepted_.fetch_add(1);
    workers_.emplace_back([this, fd] {
      Connection c(fd, stop_pipe_[0]);
      try {
        // Exceptions from the handler are swallowed, so the connection is still shut down and
        // closed.
        handler_(c);
      } catch (...) {
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    });
  }
}

// The port was free when it was bound. After the close, nothing listens there until some other
// program takes it.
int unused_port() {
  int port = 0;
  const int fd = listen_on_loopback(port);
  ::close(fd);
  return port;
}

TestCertificates make_test_certificates(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  TestCertificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  {
    std::ofstream ext(dir / "server.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
           "basicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\n";
  }
  const std::string d = "'" + dir.string() + "'";
  // set -e stops at the first failing step. The steps make a self-signed CA, then a server key and
  // request, then a server certificate signed by the CA with the extensions from server.ext. Each
  // is valid for 2 days.
  const std::string script =
      "set -e; cd " + d +
      "; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
      " -days 2 -subj '/CN=vesk test CA' -addext basicConstraints=critical,CA:TRUE"
      " -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
      "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
      " -subj '/CN=127.0.0.1' 2>/dev/null"
      "; openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
      " -extfile server.ext 2>/dev/null";
  if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl failed to make test certificates");
  return c;
}

void clear_proxy_env() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

}  // namespace vesk::testing
