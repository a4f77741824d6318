#include "core/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <utility>

#include <fmt/format.h>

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

// The temporary file of one write: closed and removed unless the write got as far as the rename.
struct Temporary {
  Path path;
  int fd = -1;
  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::uint64_t random_nonce() {
  thread_local std::mt19937_64 engine{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()};
  return engine();
}

void remove_stale_temporaries(const Path& dir, const std::string& name);

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

std::string display(const Path& path) { return text::lossy_utf8(path.native()); }

std::string kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "普通文件";
  if (S_ISDIR(mode)) return "目录";
  if (S_ISFIFO(mode)) return "命名管道";
  if (S_ISCHR(mode)) return "字符设备";
  if (S_ISBLK(mode)) return "块设备";
  if (S_ISSOCK(mode)) return "套接字";
  if (S_ISLNK(mode)) return "符号链接";
  return "未知类型的文件";
}

Error not_a_regular_file(const Path& path, mode_t mode) {
  return Error(NOT_A_REGULAR_FILE)
      .context(fmt::format("{} {}（是{}）", display(path), NOT_A_REGULAR_FILE, kind_of(mode)));
}

Error file_error(const Path& path, int err) {
  const std::string reason = errno_text(err);
  if (err == ELOOP) return os_error(err).context(fmt::format("符号链接形成循环: {}: {}", display(path), reason));
  struct stat st {};
  // What stands at the path, when the open failed for being what it is (a socket, a FIFO that no
  // writer holds, a directory opened for writing).
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return os_error(err).context(
        fmt::format("{} {}（是{}）: {}", display(path), NOT_A_REGULAR_FILE, kind_of(st.st_mode), reason));
  }
  return os_error(err).context(fmt::format("无法打开 {}: {}", display(path), reason));
}

Result<Presence> probe(const Path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return Presence::Present;
  int err = errno;
  if (err == ENOENT || err == ENOTDIR) return Presence::Absent;
  if (err == ELOOP)
    return fail(os_error(err).context(fmt::format("符号链接形成循环: {}: {}", display(path), errno_text(err))));
  return fail(os_error(err).context(fmt::format("无法读取文件状态: {}: {}", display(path), errno_text(err))));
}

Result<int> open_regular_file(const Path& path, int flags, mode_t mode) {
  // O_NONBLOCK keeps a FIFO (or a device) at the path from holding the open until a writer comes;
  // on a regular file it changes nothing.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return fail(file_error(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(file_error(path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(not_a_regular_file(path, st.st_mode));
  }
  return fd;
}

// The whole file open at `fd`, from its start.
Result<std::string> read_open_file(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// The bytes read as text: they must be valid UTF-8. `shown`: the file as the message names it.
Result<std::string> as_text(Result<std::string> bytes, std::string_view shown) {
  if (bytes && !text::is_valid_utf8(*bytes)) return fail(fmt::format("{}内容不是有效的 UTF-8 文本", shown));
  return bytes;
}

}  // namespace

Result<std::string> read_file(const Path& path) {
  VESK_TRY(const int fd, open_regular_file(path, O_RDONLY));
  FdGuard guard{fd};
  return read_open_file(fd);
}

Result<std::string> read_text_file(const Path& path) { return as_text(read_file(path), display(path) + " 的"); }

Result<std::string> read_open_text_file(int fd) { return as_text(read_open_file(fd), "文件"); }

Result<bool> create_new_file(const Path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return fail(file_error(path, errno));
  }
  int err = 0;
  const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, bytes, err) && ::fdatasync(fd) == 0;
  if (!written && err == 0) err = errno;
  if (::close(fd) != 0 && written) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return fail(os_error(err).context(fmt::format("写入 {} 失败: {}", display(path), errno_text(err))));
  }
  const Path dir = path.parent_path().empty() ? Path(".") : path.parent_path();
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
}

Result<Path> resolve_link_chain(const Path& target) {
  // The kernel's own bound on links followed in one lookup.
  constexpr int MAX_LINKS = 40;
  Path current = target;
  for (int followed = 0;; ++followed) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      const int err = errno;
      // A missing end (a dangling link, or no file yet) is the file to create; whether its
      // directory exists is for the temporary file's creation to find out.
      if (err == ENOENT || err == ENOTDIR) return current;
      if (err == ELOOP) return fail(os_error(err).context("符号链接形成循环: " + display(target)));
      return fail(os_error(err).context("无法读取文件状态: " + display(target)));
    }
    if (!S_ISLNK(st.st_mode)) return current;
    if (followed == MAX_LINKS) return fail(os_error(ELOOP).context("符号链接形成循环: " + display(target)));
    std::error_code ec;
    Path next = std::filesystem::read_symlink(current, ec);
    if (ec) return fail(Error(ec.message()).context("无法读取符号链接: " + display(target)));
    // A relative link is relative to the directory holding it. No lexical clean-up: ".." after a
    // linked directory means what the kernel makes of it.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
}

std::string temporary_name(std::string_view file_name, long pid, std::uint64_t nonce) {
  return fmt::format(".{}.vesk-{}-{:016x}.tmp", file_name, pid, nonce);
}

std::optional<long> temporary_writer(std::string_view entry_name, std::string_view file_name) {
  const std::string prefix = fmt::format(".{}.vesk-", file_name);
  constexpr std::string_view suffix = ".tmp";
  constexpr std::size_t NONCE_DIGITS = 16;
  if (!entry_name.starts_with(prefix) || !entry_name.ends_with(suffix)) return std::nullopt;
  std::string_view middle = entry_name.substr(prefix.size(), entry_name.size() - prefix.size() - suffix.size());
  const auto dash = middle.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10) return std::nullopt;
  const std::string_view pid_text = middle.substr(0, dash);
  const std::string_view nonce = middle.substr(dash + 1);
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto is_hex = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); };
  if (!std::ranges::all_of(pid_text, is_digit) || nonce.size() != NONCE_DIGITS || !std::ranges::all_of(nonce, is_hex)) {
    return std::nullopt;
  }
  long pid = 0;
  for (char c : pid_text) pid = pid * 10 + (c - '0');
  return pid;
}

bool is_stale_temporary(const Path& entry, long writer_pid) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // Only this program's own writes: another program's version that an exchange left at this
  // name is no leftover, however old.
  const std::string name = entry.filename().native();
  char mark[256];
  const ssize_t marked = ::lgetxattr(entry.c_str(), TEMPORARY_MARK, mark, sizeof mark);
  // Where the file system keeps no extended attributes, nothing proves the file is one.
  if (marked < 0 || std::string_view(mark, static_cast<std::size_t>(marked)) != name) return false;
  const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
  if (std::chrono::system_clock::now() - modified < STALE_TEMPORARY_AGE) return false;
  // ESRCH only: a process of another user answers EPERM and is running.
  if (writer_pid <= 0 || writer_pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(writer_pid), 0) != 0 && errno == ESRCH;
}

namespace {

std::function<void(RenameStep)>& rename_hook() {
  static std::function<void(RenameStep)> hook;
  return hook;
}

int& exchange_refusal() {
  static int err = 0;
  return err;
}

void run_rename_hook(RenameStep step) {
  if (rename_hook()) rename_hook()(step);
}

// A failed step of a write: its message names the step, the file and the system's reason.
Error step_error(std::string_view step, const std::string& shown, int err) {
  return os_error(err).context(fmt::format("{}: {}: {}", step, shown, errno_text(err)));
}

int rename_with_flags(const Path& from, const Path& to, unsigned flags) {
  if (const int refused = exchange_refusal(); refused != 0) {
    errno = refused;
    return -1;
  }
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The version swapped out by an exchange is `made_on` but for its status-change time, which the
// exchange itself sets.
bool is_version_but_ctime(const struct stat& st, const FileIdentity& made_on) {
  FileIdentity seen = identity_of(st);
  seen.ctime_ns = made_on.ctime_ns;
  return seen == made_on;
}

// Moves what an exchange left at the temporary's name (another program's version) to a name of
// its own beside the file. Where even that is refused it stays at the temporary's name, which the
// clean-up never takes for a leftover: it carries no mark of that name.
Path keep_beside(Temporary& temp, const Path& resolved) {
  const Path dir = resolved.parent_path().empty() ? Path(".") : resolved.parent_path();
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Path kept = std::exchange(temp.path, Path());
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const Path name = dir / kept_version_name(resolved.filename().native(), now, attempt);
    // A link never replaces what has that name already.
    if (::link(kept.c_str(), name.c_str()) == 0) {
      ::unlink(kept.c_str());
      return name;
    }
    if (errno != EEXIST) break;
  }
  return kept;
}

// How a guarded write's rename went.
struct Renamed {
  bool replaced = false;
  std::optional<Path> kept;
};

// A writer opened the version the change was made on for writing: it is about to write it.
bool being_written(const OpenedForWriting& opened_for_writing, WriterCheck when) {
  return opened_for_writing && opened_for_writing(when);
}

// Puts the temporary (`written`) at `resolved` only while the file there is `made_on` and no
// writer opened it (see atomic_write_over).
Result<Renamed> rename_over_version(Temporary& temp, const struct stat& written, const Path& target,
                                    const Path& resolved, const Identity& made_on,
                                    const OpenedForWriting& opened_for_writing, const std::string& shown) {
  run_rename_hook(RenameStep::BeforeComparison);
  if (being_written(opened_for_writing, WriterCheck::BeforeComparison) || identity(target) != made_on) return Renamed{};
  run_rename_hook(RenameStep::BeforeExchange);
  if (rename_with_flags(temp.path, resolved, made_on ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0) {
    const int err = errno;
    // Gone since the comparison, or there since: another version.
    if ((made_on && err == ENOENT) || (!made_on && err == EEXIST)) return Renamed{};
    // Refused (a file system without it, a sandbox's filter): a plain rename, with the comparison
    // made again right before it.
    if (being_written(opened_for_writing, WriterCheck::BeforeRename) || identity(target) != made_on) return Renamed{};
    if (::rename(temp.path.c_str(), resolved.c_str()) != 0) return fail(step_error("重命名文件失败", shown, errno));
    temp.path.clear();
    return Renamed{.replaced = true, .kept = std::nullopt};
  }
  if (!made_on) {
    temp.path.clear();
    return Renamed{.replaced = true, .kept = std::nullopt};
  }
  run_rename_hook(RenameStep::AfterExchange);
  // The exchange left the file it replaced at the temporary's name. A writer that opened it before
  // the exchange (waiting in its open for a lease's release, or holding it open where no lease is
  // had) writes that inode: it goes back in place, so that what the writer writes is the file.
  struct stat out {};
  if (::lstat(temp.path.c_str(), &out) == 0 && is_version_but_ctime(out, *made_on) &&
      !being_written(opened_for_writing, WriterCheck::AfterExchange)) {
    ::unlink(temp.path.c_str());
    temp.path.clear();
    return Renamed{.replaced = true, .kept = std::nullopt};
  }
  // Another writer got in between the comparison and the exchange (or is about to write the version
  // swapped out): that version goes back in place, swapped with this write, but only while the
  // file is still this write. A version that landed over it since stays in place; what cannot go
  // back is kept beside the file.
  struct stat in_place {};
  const bool ours_in_place = ::lstat(resolved.c_str(), &in_place) == 0 && same_inode(in_place, written);
  if (ours_in_place && rename_with_flags(temp.path, resolved, RENAME_EXCHANGE) == 0) {
    struct stat back {};
    if (::lstat(temp.path.c_str(), &back) == 0 && same_inode(back, written)) {
      ::unlink(temp.path.c_str());
      temp.path.clear();
      return Renamed{};
    }
    // Yet another version landed between the look and the swap: the swap took it out.
    return Renamed{.kept = keep_beside(temp, resolved)};
  }
  // Either the write is in place and the swap was refused, or another version replaced the write.
  return Renamed{.replaced = ours_in_place, .kept = keep_beside(temp, resolved)};
}

// The version the file is once `written` was renamed there, read back: none unless it is still
// that inode with exactly `bytes`, unchanged over the read.
Identity read_back(const Path& resolved, const struct stat& written, std::string_view bytes) {
  auto fd = open_regular_file(resolved, O_RDONLY | O_NOFOLLOW);
  if (!fd) return std::nullopt;
  FdGuard guard{*fd};
  struct stat before {};
  if (::fstat(*fd, &before) != 0 || !same_inode(before, written)) return std::nullopt;
  if (static_cast<std::size_t>(before.st_size) != bytes.size()) return std::nullopt;
  std::string seen(bytes.size() + 1, '\0');
  std::size_t got = 0;
  while (got < seen.size()) {
    const ssize_t n = ::read(*fd, seen.data() + got, seen.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != bytes.size() || std::string_view(seen.data(), got) != bytes) return std::nullopt;
  struct stat after {};
  if (::fstat(*fd, &after) != 0 || identity_of(after) != identity_of(before)) return std::nullopt;
  return identity_of(after);
}

// Marks the temporary as this program's own write (best effort: see TEMPORARY_MARK).
void mark_temporary(int fd, const Path& temp) {
  const std::string name = temp.filename().native();
  ::fsetxattr(fd, TEMPORARY_MARK, name.data(), name.size(), 0);
}

Result<WrittenOver> write_replacing(const Path& target, std::string_view bytes, const Identity* made_on,
                                    const OpenedForWriting& opened_for_writing) {
  VESK_TRY(const Path resolved, resolve_link_chain(target));
  const Path dir = resolved.parent_path().empty() ? Path(".") : resolved.parent_path();
  const std::string name = resolved.filename().native();
  const std::string shown = display(target);

  // The pid keeps names of concurrent writers apart; the nonce keeps a leftover of a dead process
  // that had the same pid from blocking the name.
  Temporary temp;
  for (int attempt = 0; temp.fd < 0; ++attempt) {
    temp.path = dir / temporary_name(name, static_cast<long>(::getpid()), random_nonce());
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (temp.fd >= 0) break;
    const int err = errno;
    temp.path.clear();
    if (err != EEXIST || attempt == 7) return fail(step_error("写入临时文件失败", shown, err));
  }
  if (::fchmod(temp.fd, 0600) != 0) return fail(step_error("设置文件权限失败", shown, errno));
  mark_temporary(temp.fd, temp.path);
  int err = 0;
  if (!write_all(temp.fd, bytes, err)) return fail(step_error("写入临时文件失败", shown, err));
  // The data reaches the device before the rename does, so that a power cut leaves the old file
  // or the new one, never an empty one.
  if (::fdatasync(temp.fd) != 0) return fail(step_error("写入临时文件失败", shown, errno));
  struct stat written {};
  if (::fstat(temp.fd, &written) != 0) return fail(step_error("写入临时文件失败", shown, errno));
  const int fd = std::exchange(temp.fd, -1);
  if (::close(fd) != 0) return fail(step_error("写入临时文件失败", shown, errno));
  WrittenOver out;
  if (made_on == nullptr) {
    if (::rename(temp.path.c_str(), resolved.c_str()) != 0) return fail(step_error("重命名文件失败", shown, errno));
    temp.path.clear();
    out.replaced = true;
  } else {
    VESK_TRY(Renamed renamed,
             rename_over_version(temp, written, target, resolved, *made_on, opened_for_writing, shown));
    out.replaced = renamed.replaced;
    out.kept = std::move(renamed.kept);
    if (!out.replaced) return out;
  }
  // The rename itself is durable once the directory is flushed. The file is already replaced
  // when this fails, so a failure here is no failure of the write.
  if (int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  remove_stale_temporaries(dir, name);
  if (made_on != nullptr) {
    run_rename_hook(RenameStep::AfterRename);
    out.version = read_back(resolved, written, bytes);
  }
  return out;
}

}  // namespace

Result<void> atomic_write(const Path& target, std::string_view bytes) {
  VESK_TRY_VOID(write_replacing(target, bytes, nullptr, {}));
  return {};
}

Result<WrittenOver> atomic_write_over(const Path& target, std::string_view bytes, const Identity& made_on,
                                      const OpenedForWriting& opened_for_writing) {
  return write_replacing(target, bytes, &made_on, opened_for_writing);
}

void set_rename_hook_for_testing(std::function<void(RenameStep)> hook) { rename_hook() = std::move(hook); }
void refuse_exchange_for_testing(int err) { exchange_refusal() = err; }

std::string kept_version_name(std::string_view file_name, std::int64_t unix_seconds, int attempt) {
  const auto time = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  ::gmtime_r(&time, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  if (attempt <= 1) return fmt::format("{}.other-writer-{}", file_name, stamp);
  return fmt::format("{}.other-writer-{}-{}", file_name, stamp, attempt);
}

Result<void> create_directories(const Path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (!ec) return {};
  // A link on the way whose target is not there (a dotfiles manager's link made before its
  // target): the directory it names is not made, and the message says which link it is.
  for (Path at = path; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(at.c_str(), &st) != 0 && errno == ENOENT) {
      std::error_code link_ec;
      const Path target = std::filesystem::read_symlink(at, link_ec);
      return fail(Error(ec.message())
                      .context(fmt::format("{} 是符号链接，指向的目录 {} 不存在", display(at), display(target))));
    }
    if (at == at.parent_path()) break;
  }
  return fail(Error(ec.message()).context(fmt::format("{}: {}", display(path), ec.message())));
}

namespace {

// Best effort: a directory that cannot be listed keeps its leftovers, which block nothing.
void remove_stale_temporaries(const Path& dir, const std::string& name) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const auto writer = temporary_writer(entry->d_name, name);
    if (!writer) continue;
    const Path leftover = dir / entry->d_name;
    if (is_stale_temporary(leftover, *writer)) ::unlink(leftover.c_str());
  }
  ::closedir(listing);
}

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

Identity identity(const Path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

MTime modification_time(const Path& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

}  // namespace vesk::fs
