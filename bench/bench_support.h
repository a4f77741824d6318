// What the benchmarks that measure real windows share: their command-line options, CPU time, the
// child processes they measure in (and the one line or the output they report back), and the
// private X server with a fresh HOME that those children run under.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/event_loop.h"

extern char** environ;

namespace vesk::bench {

// The value of --name=N, else the fallback.
inline long arg_value(int argc, char** argv, const std::string& name, long fallback) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind(prefix, 0) == 0) return std::stol(a.substr(prefix.size()));
  }
  return fallback;
}

inline bool has_flag(int argc, char** argv, const std::string& flag) {
  for (int i = 1; i < argc; ++i) {
    if (flag == argv[i]) return true;
  }
  return false;
}

inline double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Starts argv and returns its pid and the first line it writes to the descriptor named {fd}.
inline std::pair<pid_t, std::string> spawn_reading_line(std::vector<std::string> argv, int timeout_ms) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, {}};
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  for (auto& a : argv) {
    if (const auto pos = a.find("{fd}"); pos != std::string::npos) a.replace(pos, 4, std::to_string(fds[1]));
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string line;
  if (rc == 0) {
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, timeout_ms) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  } else {
    pid = -1;
  }
  ::close(fds[0]);
  return {pid, line};
}

// Runs the program at argv[0] with argv and returns what it wrote to its standard output.
inline std::string run_child(std::vector<std::string> argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = -1;
  posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

// A private X server (the software renderer unless --hardware) and a fresh HOME named after
// `home_prefix` and the process id, for the measuring children; both go with the session.
class XSession {
 public:
  // Reports "Xvfb did not start" and gives nothing when the server does not come up.
  static std::optional<XSession> start(int argc, char** argv, const std::string& home_prefix) {
    if (!has_flag(argc, argv, "--hardware")) ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    auto [xvfb, display] = spawn_reading_line(
        {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "900x640x24", "-nolisten", "tcp", "-noreset"}, 20000);
    if (xvfb <= 0 || display.empty()) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return std::nullopt;
    }
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    XSession s(xvfb, home_prefix + std::to_string(::getpid()));
    std::filesystem::create_directories(s.home_);
    ::setenv("HOME", s.home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    return s;
  }

  XSession(XSession&& other) noexcept : xvfb_(std::exchange(other.xvfb_, -1)), home_(std::move(other.home_)) {}
  XSession& operator=(XSession&&) = delete;
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession() { stop(); }

  // The server ends and the HOME goes.
  void stop() {
    if (xvfb_ <= 0) return;
    ::kill(xvfb_, SIGTERM);
    ::waitpid(xvfb_, nullptr, 0);
    xvfb_ = -1;
    std::filesystem::remove_all(home_);
  }

 private:
  XSession(pid_t xvfb, std::string home) : xvfb_(xvfb), home_(std::move(home)) {}

  pid_t xvfb_;
  std::string home_;
};

// An event handler whose parts the benchmark sets.
struct Handler : platform::EventHandler {
  std::function<void(platform::EventLoop&)> on_resumed;
  std::function<void(platform::EventLoop&, platform::WindowId, const platform::WindowEvent&)> on_event;
  std::function<void(platform::EventLoop&)> on_wait = [](platform::EventLoop&) {};
  void resumed(platform::EventLoop& l) override { on_resumed(l); }
  void about_to_wait(platform::EventLoop& l) override { on_wait(l); }
  void window_event(platform::EventLoop& l, platform::WindowId id, const platform::WindowEvent& e) override {
    on_event(l, id, e);
  }
};

}  // namespace vesk::bench
