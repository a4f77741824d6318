// What the benchmarks that measure real windows share: their command-line options, CPU time and
// resident memory (their own or a child's, whole or by mapping), the child processes they measure
// in (and the one line or the output they report back) and the time those may take, the profiles
// a started program finds, and the private X server with a fresh HOME that those children run
// under.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/profiles_store.h"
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

// /proc's directory of a process; pid 0 is this one.
inline std::string proc_dir(pid_t pid) { return pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid); }

// The resident memory of a process (VmRSS), in MB; -1 when it cannot be read.
inline double resident_mb(pid_t pid = 0) {
  std::ifstream f(proc_dir(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// The resident memory of a process by what is mapped, in MB: a file's path, "[heap]", or
// "anonymous"; the largest first.
inline std::vector<std::pair<std::string, double>> resident_by_mapping(pid_t pid = 0) {
  std::ifstream f(proc_dir(pid) + "/smaps");
  std::map<std::string, double> kb;
  std::string line, current = "anonymous";
  while (std::getline(f, line)) {
    if (line.rfind("Rss:", 0) == 0) {
      kb[current] += std::stod(line.substr(4));
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      // A mapping's first line: range, permissions, offset, device, inode, path (when there is one).
      std::istringstream fields(line);
      std::string skip, path;
      for (int i = 0; i < 5; ++i) fields >> skip;
      std::getline(fields, path);
      path.erase(0, std::min(path.size(), path.find_first_not_of(' ')));
      current = path.empty() ? "anonymous" : path;
    }
  }
  std::vector<std::pair<std::string, double>> sorted;
  for (const auto& [name, size] : kb) sorted.emplace_back(name, size / 1024.0);
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return sorted;
}

// The CPU time (user and system) a process has used so far, in ms.
inline double cpu_ms(pid_t pid) {
  std::ifstream f(proc_dir(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), {});
  // The command name may hold spaces: the fields are counted from its closing parenthesis.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i == 14 || i == 15) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Saves the three GLM profiles the benchmarks of the started program find in its menu.
inline bool save_sample_profiles() {
  Config config;
  for (int i = 0; i < 3; ++i) {
    Profile p;
    p.id = "p" + std::to_string(i);
    p.name = "档案 " + std::to_string(i);
    p.auth_channel = AuthChannel::Glm;
    p.credential = "key-" + std::to_string(i);
    config.profiles.push_back(p);
  }
  return save_config(config).has_value();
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

// Ends a measuring process that has not finished within `limit` (a step it waits for never
// comes): it says so on its standard error and exits with status 2, so that the benchmark reports
// the failure instead of waiting for ever.
inline void give_up_after(std::chrono::seconds limit, const char* what) {
  std::thread([limit, what] {
    std::this_thread::sleep_for(limit);
    std::fprintf(stderr, "%s: no figures after %lld s, giving up\n", what, static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(2);
  }).detach();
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
        {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"}, 20000);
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
