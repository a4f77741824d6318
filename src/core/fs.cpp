#include "core/fs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.h"

namespace vesk::fs {
namespace {

Error os_error(int err) { return Error(errno_text(err)); }

// Closes a descriptor when the scope ends.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, std::string_view bytes, int& err) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

std::string display(const Path& path) { return text::lossy_utf8(path.native()); }

Result<Presence> probe(const Path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return Presence::Present;
  int err = errno;
  if (err == ENOENT || err == ENOTDIR) return Presence::Absent;
  return fail(os_error(err).context("无法读取文件状态: " + display(path)));
}

Result<std::string> read_file(const Path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  FdGuard guard{fd};
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_text_file(const Path& path) {
  auto bytes = read_file(path);
  if (bytes && !text::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Path temporary_path_for(const Path& target) {
  const std::string name = target.filename().native();
  auto dot = name.rfind('.');
  std::string temp_name;
  if (dot == std::string::npos || dot == 0) temp_name = name + ".tmp";
  else temp_name = name.substr(0, dot) + ".tmp";
  return target.parent_path() / temp_name;
}

Result<void> atomic_write(const Path& target, std::string_view bytes) {
  const Path temp = temporary_path_for(target);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno).context("写入临时文件失败"));
  FdGuard guard{fd};
  if (::fchmod(fd, 0600) != 0) return fail(os_error(errno).context("设置文件权限失败"));
  int err = 0;
  if (!write_all(fd, bytes, err)) return fail(os_error(err).context("写入临时文件失败"));
  if (::close(fd) != 0) {
    guard.fd = -1;
    return fail(os_error(errno).context("写入临时文件失败"));
  }
  guard.fd = -1;
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(os_error(errno).context("重命名文件失败"));
  return {};
}

Result<void> create_directories(const Path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

MTime modification_time(const Path& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

}  // namespace vesk::fs
