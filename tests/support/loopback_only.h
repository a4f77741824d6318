// Keeps every request of a program that a test or a benchmark starts on this machine: the proxy
// variables name a port on 127.0.0.1 where nothing listens, so that a request for a host outside
// (the build's update host, a provider's endpoint) goes to 127.0.0.1 and is refused at once, and
// no name server is ever asked; the test's own servers on 127.0.0.1 are reached directly. The
// port stays bound (never listening) while this lives, so that no other program takes it.
// Header-only: the benchmarks use it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::testing {

class LoopbackOnly {
 public:
  LoopbackOnly() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    int port = 9;  // discard: closed on any machine that runs no such service
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) == 0) {
      port = ntohs(at.sin_port);
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      set(name, proxy);
    }
    set("no_proxy", "127.0.0.1");
    set("NO_PROXY", "127.0.0.1");
  }
  ~LoopbackOnly() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackOnly(const LoopbackOnly&) = delete;
  LoopbackOnly& operator=(const LoopbackOnly&) = delete;

  // The variables as "name=value" entries, for a child started with an environment of its own.
  [[nodiscard]] std::vector<std::string> environment() const {
    std::vector<std::string> out;
    for (const auto& [name, value] : saved_) out.push_back(name + "=" + std::getenv(name.c_str()));
    return out;
  }

 private:
  void set(const std::string& name, const std::string& value) {
    const char* before = std::getenv(name.c_str());
    saved_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  int fd_ = -1;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vesk::testing
