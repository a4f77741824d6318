// File-system primitives shared by every store: telling "absent" from "unreadable", opening and
// reading a regular file without ever waiting on what else may stand at its path, the atomic
// replacement of a file, and modification times.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vesk::fs {

using Path = std::filesystem::path;
using MTime = std::optional<std::filesystem::file_time_type>;

// Which version of a file is on disk. Every replacement by atomic_write brings a new inode, and
// an edit in place a new status-change time: a writer can put the modification time back (a
// sync tool that keeps times, `touch -r`) and keep the size, but no program can set the ctime.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};
// None: nothing at the path (or a status that cannot be read).
using Identity = std::optional<FileIdentity>;

enum class Presence { Absent, Present };

// Follows symbolic links. Only "no such file" (and "not a directory" on the way) count as
// absent; a dangling link is absent too. Any other failure of the status is an error.
[[nodiscard]] Result<Presence> probe(const Path& path);

// The cause of a path that names something other than a regular file (a FIFO, a device, a
// directory, a socket); the error over it names the path and what stands there.
inline constexpr const char* NOT_A_REGULAR_FILE = "不是普通文件";

// What stands at a path, in words: "目录", "命名管道", "字符设备"...
[[nodiscard]] std::string kind_of(mode_t mode);
// "{path} 不是普通文件（是{kind}）", over NOT_A_REGULAR_FILE.
[[nodiscard]] Error not_a_regular_file(const Path& path, mode_t mode);
// The error of a file that could not be opened: "{path} 不是普通文件（是命名管道）: {reason}" when it
// is no regular file, "符号链接形成循环: {path}: {reason}", else "无法打开 {path}: {reason}".
[[nodiscard]] Error file_error(const Path& path, int err);

// Opens a regular file with open(2)'s `flags` (and `mode`, when they create it), never waiting:
// the open does not block on a FIFO or a device, and anything but a regular file is closed again
// and refused ("{path} 不是普通文件（是目录）", over NOT_A_REGULAR_FILE); other failures are
// file_error's. Add O_NOFOLLOW to the flags where a link is not to be
// followed. The descriptor closes on exec and is non-blocking, which a regular file ignores.
[[nodiscard]] Result<int> open_regular_file(const Path& path, int flags, mode_t mode = 0);

// Reads the whole regular file as bytes (links followed); open_regular_file's errors otherwise.
[[nodiscard]] Result<std::string> read_file(const Path& path);
// Reads the whole file; fails when it cannot be read or is not valid UTF-8.
[[nodiscard]] Result<std::string> read_text_file(const Path& path);
// The same for the file open at `fd`, read from its start whatever the descriptor's offset.
[[nodiscard]] Result<std::string> read_open_text_file(int fd);
// The bytes of the file open at `fd`, from its start.
[[nodiscard]] Result<std::string> read_open_file(int fd);

// Makes a new file at `path` holding `bytes` (mode 0600, flushed to the device), only where the
// name holds nothing in any form: opened with O_CREAT | O_EXCL | O_NOFOLLOW, so that a link
// (dangling or looping), a FIFO or a directory there is never followed or replaced. False: the
// name is taken. A failed write removes what it made.
[[nodiscard]] Result<bool> create_new_file(const Path& path, std::string_view bytes);

// Replaces a whole file in one step, safe against a second writer and a power cut:
// - a symbolic link at `target` is followed along its chain; the file it ends at is replaced
//   (created when it does not exist yet but its directory does) and the links stay links;
// - the bytes go to a temporary file beside that file, named by temporary_name, created
//   exclusively and never through a link, with mode 0600 and marked as this program's own
//   (TEMPORARY_MARK); they are flushed to the device before the rename over the file, and the
//   directory is flushed after it;
// - on any failure the temporary file is removed and the file is as it was; the error's message
//   names the step, `target` and the system's reason, which is also kept as its cause;
// - stale temporaries of this pattern for the same file are removed (see is_stale_temporary).
[[nodiscard]] Result<void> atomic_write(const Path& target, std::string_view bytes);

// What a write made on one version of a file did.
struct WrittenOver {
  // The bytes replaced the file. False: the file was another version, and it is in place.
  bool replaced = false;
  // The version the bytes are, read back from the file after the rename: none when the file no
  // longer held exactly those bytes then (another writer got in right after), so that the next
  // look finds a new version.
  Identity version;
  // Another program's version that landed during the rename and could not be put back in place:
  // it was kept beside the file, at this path (see kept_version_name).
  std::optional<Path> kept;
};

// atomic_write for a change made on one version of the file (`made_on`; none: on no file): the
// file is replaced only while it is still that version. The version is compared after the bytes
// are flushed, right before the rename, and the rename itself swaps the temporary with the file
// (renameat2's exchange) and looks at what it swapped out, so that a replacement landing between
// the comparison and the rename is seen too and put back. Where the exchange is refused (a file
// system or a sandbox without it), the comparison is made again right before a plain rename.
// `opened_for_writing` (when given) answers whether a process opened the version for writing since
// it was read (fs::VersionHold), at each WriterCheck: the version is then not replaced (or put
// back at once), since that writer is about to write it.
enum class WriterCheck : std::uint8_t {
  // Right before the comparison: a writer found there keeps the exchange from being tried.
  BeforeComparison,
  // Right before a plain rename, where the exchange is refused: the last time it can be asked.
  BeforeRename,
  // Right after the exchange, of the version swapped out: a writer found there has it put back.
  AfterExchange,
};
using OpenedForWriting = std::function<bool(WriterCheck)>;
[[nodiscard]] Result<WrittenOver> atomic_write_over(const Path& target, std::string_view bytes, const Identity& made_on,
                                                    const OpenedForWriting& opened_for_writing = {});

// Tests only: called by atomic_write_over at each step of its rename, so that a test can change
// the file there; and a refusal (an errno value, 0: none) that the exchange answers with instead of
// trying. None: nothing is called.
enum class RenameStep : std::uint8_t { BeforeComparison, BeforeExchange, AfterExchange, AfterRename };
void set_rename_hook_for_testing(std::function<void(RenameStep)> hook);
void refuse_exchange_for_testing(int err);

// Where another program's version is kept when it cannot be put back in place of `file_name`:
// "<file_name>.other-writer-<UTC time as YYYYmmddTHHMMSSZ>", with "-2", "-3"... when taken.
[[nodiscard]] std::string kept_version_name(std::string_view file_name, std::int64_t unix_seconds, int attempt);

// The file a write of `target` replaces: the end of its chain of symbolic links, which need not
// exist. A loop (or a chain too long to follow) is an error naming `target`.
[[nodiscard]] Result<Path> resolve_link_chain(const Path& target);

// atomic_write's temporary for the file named `file_name`: ".<file_name>.vesk-<pid>-<nonce as
// 16 hex digits>.tmp". The pid tells a later writer whether the file's writer can still be running.
[[nodiscard]] std::string temporary_name(std::string_view file_name, long pid, std::uint64_t nonce);
// The writer's pid when `entry_name` is a temporary_name of `file_name`.
[[nodiscard]] std::optional<long> temporary_writer(std::string_view entry_name, std::string_view file_name);

// How old a temporary must be before a later write may take it for a leftover.
inline constexpr std::chrono::minutes STALE_TEMPORARY_AGE{10};

// The extended attribute that marks a temporary as this program's own write; its value is the
// temporary's own name. A file of another program that an exchange left at a temporary's name
// carries no such mark (or an earlier temporary's name), so that it is never taken for a leftover.
inline constexpr const char* TEMPORARY_MARK = "user.vesk.temporary";

// A leftover that a later write removes: a regular file of this user at a temporary_name, marked
// as this program's own under that name, whose writer is no running process and whose
// modification time is older than STALE_TEMPORARY_AGE. Both conditions hold for a killed writer;
// a live writer (also one in another pid namespace or on another host that shares the directory)
// never keeps its temporary for minutes. A file system without extended attributes keeps its
// leftovers, which block nothing.
[[nodiscard]] bool is_stale_temporary(const Path& entry, long writer_pid);

// Creates the directory and its missing parents with default permissions. A failure names the
// directory and the reason ("{path}: {reason}"), or the link on the way whose target is not there
// ("{link} 是符号链接，指向的目录 {target} 不存在"); the caller says what the directory was for.
[[nodiscard]] Result<void> create_directories(const Path& path);

// Modification time, following links; none on any failure.
[[nodiscard]] MTime modification_time(const Path& path);
// The identity of the file at `path`, following links.
[[nodiscard]] Identity identity(const Path& path);
// The identity a file's status gives.
[[nodiscard]] FileIdentity identity_of(const struct stat& st);

// A path as text for logs and messages: invalid UTF-8 replaced.
[[nodiscard]] std::string display(const Path& path);
// The error text of an errno value.
[[nodiscard]] std::string errno_text(int err);

}  // namespace vesk::fs
