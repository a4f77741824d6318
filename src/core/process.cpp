/*
 * Runs external programs through posix_spawnp, which searches PATH and passes this process's
 * environment. run_process gives the child /dev/null as input and pipes as output and error,
 * drains both until each closes, then reaps the child for its status; spawn_process returns the
 * pid without waiting. current_executable_path reads the /proc/self/exe link.
 */
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

#include "core/fs.h"

extern char** environ;

namespace vesk {
namespace {

// Closes descriptors when the scope ends.
struct Fds {
  int fd[2] = {-1, -1};
  ~Fds() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close_one(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 128;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // 128 plus the signal number, as shells report it: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

// Reads both pipes until each reaches its end.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[65536];
  // Polling both pipes keeps a child that fills one from stalling while the other is read; a
  // stream ends when read returns 0 or an error, and fd -1 makes poll skip its slot.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

Result<ProcessOutput> run_process(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(fs::errno_text(EINVAL));
  Fds out_pipe, err_pipe;
  // dup2 copies of the write ends on 1 and 2 lose O_CLOEXEC; every other pipe end closes in the
  // child.
  if (::pipe2(out_pipe.fd, O_CLOEXEC) != 0 || ::pipe2(err_pipe.fd, O_CLOEXEC) != 0) {
    return fail(fs::errno_text(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.fd[1], 2);
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(fs::errno_text(rc));
  // The parent's write ends must be closed, or drain would never see end of file, since this
  // process would still hold a writer.
  out_pipe.close_one(1);
  err_pipe.close_one(1);

  ProcessOutput result;
  drain(out_pipe.fd[0], err_pipe.fd[0], result.stdout_bytes, result.stderr_bytes);
  result.status = wait_for(pid);
  return result;
}

Result<pid_t> spawn_process(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(fs::errno_text(EINVAL));
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return fail(fs::errno_text(rc));
  return pid;
}

Result<std::filesystem::path> current_executable_path() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(fs::errno_text(errno));
    // A result that fills the whole buffer may be truncated, so the buffer doubles and the link is
    // read again.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace vesk
