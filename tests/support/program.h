// The real program as a child process of a test: started with the environment the test gives,
// its standard error kept, and its end awaited with a time-out.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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
struct Child {
  pid_t pid = -1;
  int stderr_fd = -1;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait_exit(pid, std::chrono::seconds(5));
    }
    if (stderr_fd >= 0) ::close(stderr_fd);
  }

  // Its exit status once it has ended within the time (the child is then reaped), else none.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    auto status = wait_exit(pid, timeout);
    if (status) pid = -1;
    return status;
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

inline bool start_child(Child& child, const std::string& program, std::vector<std::string> env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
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

}  // namespace vesk::testing
