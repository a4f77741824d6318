#include "core/read_lease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <mutex>
#include <utility>

namespace vesk::fs {
namespace {

int& refusal() {
  static int err = 0;
  return err;
}

void on_lease_break(int /*signal*/) {}

// A lease break signals its holder with SIGIO, whose default action ends the process. A handler
// that does nothing, restarting what the signal interrupted, keeps the break from ending or
// disturbing anything. A caught signal (unlike an ignored one) is back at its default in every
// program this one starts. A handler someone else installed stays.
void catch_break_signal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction caught {};
    caught.sa_handler = on_lease_break;
    caught.sa_flags = SA_RESTART;
    sigemptyset(&caught.sa_mask);
    ::sigaction(SIGIO, &caught, nullptr);
  });
}

}  // namespace

ReadLease::ReadLease(ReadLease&& other) noexcept : fd_(std::exchange(other.fd_, -1)), version_(other.version_) {}

ReadLease& ReadLease::operator=(ReadLease&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    version_ = other.version_;
  }
  return *this;
}

ReadLease::~ReadLease() { release(); }

void ReadLease::release() {
  if (fd_ < 0) return;
  ::fcntl(fd_, F_SETLEASE, F_UNLCK);
  ::close(fd_);
  fd_ = -1;
}

bool ReadLease::broken() const { return ::fcntl(fd_, F_GETLEASE) != F_RDLCK; }

LeaseAnswer ask_read_lease(const Path& path) {
  LeaseAnswer answer;
  // Non-blocking, so that a FIFO at the path never holds the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      answer.kind = LeaseAnswer::Kind::Gone;
    } else {
      answer.kind = LeaseAnswer::Kind::Unopened;
      answer.error = file_error(path, err);
    }
    return answer;
  }
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    answer.kind = LeaseAnswer::Kind::Unopened;
    answer.error = stated ? not_a_regular_file(path, st.st_mode) : file_error(path, errno);
    ::close(fd);
    return answer;
  }
  catch_break_signal();
  const int refused = refusal();
  if (refused != 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    const int err = refused != 0 ? refused : errno;
    ::close(fd);
    if (err == EAGAIN) {
      answer.kind = LeaseAnswer::Kind::Writer;
    } else {
      answer.kind = LeaseAnswer::Kind::Unsupported;
      answer.err = err;
    }
    return answer;
  }
  // The status taken once the lease holds: no writer can have changed the bytes since.
  if (::fstat(fd, &st) != 0) {
    answer.kind = LeaseAnswer::Kind::Unopened;
    answer.error = file_error(path, errno);
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return answer;
  }
  answer.kind = LeaseAnswer::Kind::Granted;
  answer.lease.emplace(ReadLease(fd, identity_of(st)));
  return answer;
}

std::string lease_refusal_reason(int err) {
  if (err == EACCES || err == EPERM) return "当前用户不是该文件的所有者";
  std::ifstream enabled("/proc/sys/fs/leases-enable");
  int on = 1;
  if (enabled >> on && on == 0) return "系统已关闭文件租约";
  return "该文件系统不提供租约";
}

void refuse_leases_for_testing(int err) { refusal() = err; }

}  // namespace vesk::fs
