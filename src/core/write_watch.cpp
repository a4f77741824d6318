#include "core/write_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace vesk::fs {
namespace {

// Readers (opens, reads, closes without a write) change nothing and are not watched.
constexpr std::uint32_t WATCHED = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Renames away from this process's temporaries whose arrival is still to be matched.
constexpr std::size_t OWN_COOKIES = 8;

}  // namespace

WriteWatch::WriteWatch(Path file) : file_(std::move(file)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  follow_links();
}

WriteWatch::~WriteWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void WriteWatch::lose_knowledge() {
  ++mark_.epoch;
  mark_.changes = 0;
  knows_ = false;
  writing_ = false;
  writing_since_own_ = false;
  own_rename_.reset();
  own_cookies_.clear();
}

namespace {

std::optional<WriteWatch::DirectoryId> directory_id(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  return WriteWatch::DirectoryId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

void WriteWatch::follow_links() {
  if (fd_ < 0) return;
  auto resolved = resolve_link_chain(file_);
  // A loop of links names no file: nothing to watch until it is mended.
  const Path dir = resolved ? (resolved->parent_path().empty() ? Path(".") : resolved->parent_path()) : Path();
  const std::string name = resolved ? resolved->filename().native() : std::string();
  // The directory the path leads to now, by what it is: a link re-pointed on the way leads to
  // another one under the same path.
  std::optional<DirectoryId> id;
  if (struct stat st{}; !dir.empty() && ::stat(dir.c_str(), &st) == 0) id = directory_id(st);
  const bool same = id == dir_ && name == name_;
  if (same && (wd_ >= 0 || !id)) return;
  if (wd_ >= 0) ::inotify_rm_watch(fd_, wd_);
  int wd = -1;
  if (id) {
    // Watched through a descriptor of its own, so that the watch is on the very directory whose
    // identity is kept, wherever the links lead meanwhile.
    const int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (struct stat st{}; dir_fd >= 0 && ::fstat(dir_fd, &st) == 0) id = directory_id(st);
    if (dir_fd >= 0) {
      wd = ::inotify_add_watch(fd_, fmt::format("/proc/self/fd/{}", dir_fd).c_str(), WATCHED);
      if (wd < 0 && errno == ENOENT) wd = ::inotify_add_watch(fd_, dir.c_str(), WATCHED);
      ::close(dir_fd);
    }
  }
  dir_ = id;
  name_ = name;
  // Still nothing to watch (a directory not made yet, no watch left): no new stretch of events.
  if (same && wd < 0 && wd_ < 0) return;
  wd_ = wd;
  lose_knowledge();
}

void WriteWatch::regain() {
  if (!watching()) return;
  knows_ = true;
  writing_ = false;
  writing_since_own_ = false;
}

bool WriteWatch::adopt_own_rename(const WatchMark& before) {
  if (!watching() || !own_rename_ || own_rename_->epoch != before.epoch || own_rename_->changes <= before.changes) {
    return false;
  }
  knows_ = true;
  writing_ = writing_since_own_;
  return true;
}

void WriteWatch::take(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name) {
  if ((mask & IN_Q_OVERFLOW) != 0) {
    lose_knowledge();
    return;
  }
  // What is left of a watch given up when the file's links led elsewhere.
  if (wd != wd_) return;
  if ((mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
    // The directory went away or moved: the file's path leads elsewhere now, where the next
    // take_events looks for it.
    if ((mask & IN_IGNORED) == 0) ::inotify_rm_watch(fd_, wd_);
    wd_ = -1;
    lose_knowledge();
    return;
  }
  if ((mask & IN_MOVED_FROM) != 0) {
    if (temporary_writer(name, name_) == static_cast<long>(::getpid())) {
      own_cookies_.push_back(cookie);
      if (own_cookies_.size() > OWN_COOKIES) own_cookies_.pop_front();
    }
    // The file moving away is seen by its absence; a writer of it writes a file no longer here.
    return;
  }
  if (name != name_) return;
  ++mark_.changes;
  if ((mask & IN_MOVED_TO) != 0) {
    const auto own = std::find(own_cookies_.begin(), own_cookies_.end(), cookie);
    if (own != own_cookies_.end()) {
      // A rename of this process's own: whether it put its write in place or another version
      // back is for the writer to say (adopt_own_rename); until then what was written stays so.
      own_cookies_.erase(own);
      own_rename_ = mark_;
      writing_since_own_ = false;
      return;
    }
    writing_ = writing_since_own_ = false;
  }
  if ((mask & (IN_MODIFY | IN_CREATE)) != 0) writing_ = writing_since_own_ = true;
  if ((mask & (IN_CLOSE_WRITE | IN_DELETE)) != 0) writing_ = writing_since_own_ = false;
}

void WriteWatch::take_events() {
  if (fd_ < 0) return;
  follow_links();
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event{};
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name_at = buffer + at + sizeof(inotify_event);
      const std::string name = event.len > 0 ? std::string(name_at, ::strnlen(name_at, event.len)) : std::string();
      take(event.wd, event.mask, event.cookie, name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
  // A directory that went away may be back, or the links lead elsewhere.
  follow_links();
}

void WriteWatch::wait_for_events(std::chrono::milliseconds timeout) {
  if (fd_ < 0) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  pollfd p{fd_, POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(timeout.count()));
  take_events();
}

}  // namespace vesk::fs
