// The real program as a child process of a test: started with the environment the test gives,
// its standard error kept, and its end awaited with a time-out. ProgramTest is the fixture of the
// end-to-end tests: the program under a private X display and session bus with a temporary HOME,
// where the test plays the tray's watcher and host and reads the program's log.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/desktop.h"
#include "support/loopback_only.h"
#include "support/temp_home.h"
#include "support/tray_peer.h"

extern char** environ;

namespace vesk::testing {

// Waits for the child to end: its exit status (128 + signal when a signal ended it), none when it
// did not end within the time.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::nullopt;
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  ::close(fd);
  if (ready <= 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child started with exactly the environment given; its standard error is read from `stderr_fd`.
// Killed when it goes, if it still runs.
struct Child {
  pid_t pid = -1;
  int stderr_fd = -1;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    kill();
    if (stderr_fd >= 0) ::close(stderr_fd);
  }

  // Its exit status once it has ended within the time (the child is then reaped), else none.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    auto status = wait_exit(pid, timeout);
    if (status) pid = -1;
    return status;
  }

  // Ends it at once (SIGKILL) and reaps it; true once it is gone.
  bool kill() {
    if (pid <= 0) return true;
    ::kill(pid, SIGKILL);
    return wait(std::chrono::seconds(10)).has_value();
  }

  // Everything the child wrote to standard error; call once it has ended.
  [[nodiscard]] std::string stderr_text() const {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(stderr_fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
};

// The options of the sanitizers (the sanitizer build gives them to every test), so that a child
// started with an environment of its own reads them too; none in other builds.
inline std::vector<std::string> sanitizer_environment() {
  std::vector<std::string> out;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
  }
  return out;
}

// The test's own environment, as a child inherits it.
inline std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

// Starts the program with `env` (and the sanitizers' options); false when it could not start.
inline bool start_child(Child& child, const std::string& program, std::vector<std::string> env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  for (auto& s : sanitizer_environment()) env.push_back(std::move(s));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  const int rc = ::posix_spawn(&child.pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    child.pid = -1;
    ::close(fds[0]);
    return false;
  }
  child.stderr_fd = fds[0];
  return true;
}

// How often `text` occurs in `haystack`.
inline std::size_t occurrences(std::string_view haystack, std::string_view text) {
  std::size_t n = 0;
  for (auto at = haystack.find(text); at != std::string_view::npos; at = haystack.find(text, at + 1)) ++n;
  return n;
}

// Waits until `ready` holds for the bytes of the file, woken by every change in its directory
// (which must exist); false when it did not within the time.
template <class Ready>
bool wait_for_file(const std::filesystem::path& file, Ready ready, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  const bool watching =
      ::inotify_add_watch(fd, file.parent_path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE) >= 0;
  bool done = false;
  while (watching) {
    // Watching starts before the first read, so that no change between them goes unseen.
    if (ready(read_file(file))) {
      done = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      while (::read(fd, events, sizeof events) > 0) {
      }
    }
  }
  ::close(fd);
  return done;
}

// One active profile with an Anthropic API key: the profiles of a program test that is about
// something else.
inline Config one_key_profile() {
  return Config{{make_profile("a", "Anthropic Key", AuthChannel::AnthropicKey, "sk-ant-api03-aaaaaaaaaaaaaaaa")},
                std::string("a")};
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
    ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
    ::setenv("VESK_LOG", "debug", 1);
    // A temporary directory of the test's own: what the program cleans there at its start (or
    // leaves there) concerns no other test.
    std::filesystem::create_directories(tmp_dir());
    ::setenv("TMPDIR", tmp_dir().c_str(), 1);
  }

  [[nodiscard]] std::filesystem::path tmp_dir() const { return home_ / "tmp"; }

  // Starts the program (its log at the debug level) with the test's environment.
  void spawn_program(Child& child) {
    ASSERT_TRUE(start_child(child, VESK_PROGRAM, current_environment())) << "the program did not start";
  }
  void spawn_program() { spawn_program(program_); }

  // The program on a bus whose tray is up: it registers, and the test plays the tray's host.
  void start_program() {
    watcher_ = std::make_unique<FakeWatcher>();
    spawn_program();
    auto service = watcher_->next_registration();
    ASSERT_TRUE(service) << "the program did not register its status item";
    host_ = std::make_unique<FakeHost>(*service);
    // The menu goes out on the bus after the registration: the tests begin with it served.
    ASSERT_FALSE(wait_for_menu([](const auto& rows) { return !rows.empty(); }).empty()) << "the program served no menu";
  }

  std::vector<MenuRow> menu() { return rows(host_->layout().second); }
  // The id of the menu row with this label; -1 when there is none.
  std::int32_t menu_id(std::string_view label) {
    for (const auto& r : menu()) {
      if (r.label == label) return r.id;
    }
    return -1;
  }

  // Reads the menu until it satisfies `ready`, woken by each LayoutUpdated; the last menu read.
  template <class Pred>
  std::vector<MenuRow> wait_for_menu(Pred ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto menu_rows = menu();
    while (!ready(menu_rows) && std::chrono::steady_clock::now() < deadline) {
      host_->next_layout_update(std::chrono::seconds(1));
      menu_rows = menu();
    }
    return menu_rows;
  }

  // Wakes the program as a host opening the menu does.
  void open_menu() { host_->about_to_show(0); }

  [[nodiscard]] std::filesystem::path log_file() const { return home_ / ".vesk" / "vesk.log"; }
  [[nodiscard]] std::string log_text() const { return read_file(log_file()); }
  [[nodiscard]] std::size_t log_count(std::string_view text) const { return occurrences(log_text(), text); }

  // Waits until the program's log holds the text `count` times (the program is another process:
  // its log is the one thing it tells us).
  bool wait_for_log(std::string_view text, std::size_t count = 1,
                    std::chrono::milliseconds within = std::chrono::seconds(20)) {
    return wait_for_file(
        log_file(), [&](const std::string& log) { return occurrences(log, text) >= count; }, within);
  }

  // The whole private display as a PNG under the build directory, for a person to look at.
  void screenshot(const std::string& name) {
    const auto dir = std::filesystem::path(VESK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    const std::string command = "import -display " + display_.display() + " -window root " + (dir / name).string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  EnvGuard env_{{"VESK_LOG", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "TMPDIR"}};
  // The program asks nothing but this machine (the update check of an opened window among it).
  LoopbackOnly loopback_only_;
  TempHome home_;
  PrivateDisplay display_;
  PrivateSessionBus bus_;
  std::unique_ptr<FakeWatcher> watcher_;
  std::unique_ptr<FakeHost> host_;
  Child program_;  // last: the program ends before its peers and servers go
};

}  // namespace vesk::testing
