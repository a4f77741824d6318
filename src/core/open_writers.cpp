#include "core/open_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vesk::fs {
namespace {

ProcessView& process_view() {
  static ProcessView view = ProcessView::AsTheKernelShows;
  return view;
}

// A directory listing that closes itself.
struct Listing {
  DIR* dir;
  explicit Listing(DIR* d) : dir(d) {}
  ~Listing() {
    if (dir != nullptr) ::closedir(dir);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
};

bool is_number(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The access mode in a descriptor's fdinfo file ("flags:" in octal), or -1 when it cannot be read.
int access_mode(int proc_dir, const char* pid, const char* fd_name) {
  const std::string name = std::string(pid) + "/fdinfo/" + fd_name;
  const int info = ::openat(proc_dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (info < 0) return -1;
  char text[512];
  const ssize_t n = ::read(info, text, sizeof text - 1);
  ::close(info);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* flags = std::strstr(text, "flags:");
  if (flags == nullptr) return -1;
  return static_cast<int>(std::strtol(flags + 6, nullptr, 8)) & O_ACCMODE;
}

// What one process's open files show; false when the process keeps them to itself.
bool look_at_process(int proc_dir, const char* pid, const FileIdentity& file, bool& found) {
  const std::string fds_name = std::string(pid) + "/fd";
  const int fd_dir = ::openat(proc_dir, fds_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dir < 0) {
    // Ended meanwhile (ENOENT): nothing to see.
    return errno != EACCES && errno != EPERM;
  }
  Listing fds(::fdopendir(fd_dir));
  if (fds.dir == nullptr) {
    ::close(fd_dir);
    return true;
  }
  while (const dirent* entry = ::readdir(fds.dir)) {
    if (!is_number(entry->d_name)) continue;
    struct stat st {};
    // The link leads to the open file itself, wherever its name has gone since.
    if (::fstatat(fd_dir, entry->d_name, &st, 0) != 0) continue;
    if (static_cast<std::uint64_t>(st.st_dev) != file.device || static_cast<std::uint64_t>(st.st_ino) != file.inode) {
      continue;
    }
    // A descriptor whose flags cannot be read may be a writer's.
    if (access_mode(proc_dir, pid, entry->d_name) != O_RDONLY) {
      found = true;
      return true;
    }
  }
  return true;
}

}  // namespace

OpenWriters open_writers(const FileIdentity& file) {
  OpenWriters out;
  if (process_view() == ProcessView::NotListed) return out;
  const int proc_dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_dir < 0) return out;
  Listing processes(::fdopendir(proc_dir));
  if (processes.dir == nullptr) {
    ::close(proc_dir);
    return out;
  }
  out.listed = true;
  while (const dirent* entry = ::readdir(processes.dir)) {
    if (!is_number(entry->d_name)) continue;
    if (process_view() == ProcessView::AllHidden) {
      out.unseen = true;
      continue;
    }
    if (!look_at_process(proc_dir, entry->d_name, file, out.found)) out.unseen = true;
    if (out.found) break;
  }
  return out;
}

void set_process_view_for_testing(ProcessView view) { process_view() = view; }

}  // namespace vesk::fs
