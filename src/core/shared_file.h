// A file that other programs write too (profiles.toml; Claude Code's settings.json and
// ~/.claude.json, which Claude Code itself rewrites all the time), and the one way this program
// reads a whole version of it and replaces it only over that version.
//
// A change read on one version and written over another would undo what the other program wrote;
// so every change is made on what the file holds, and its write replaces the file only while the
// file is still the version the change was made on, compared at the rename (fs::atomic_write_over).
// When another version landed meanwhile, it is read and the change made again on it.
//
// A version is read only once it is whole: while a program holds the file open for writing (it
// truncates it, then writes it in parts, pausing as long as it likes), the version is waited for
// until that program has closed it. The kernel tells: it refuses a read lease while a writer holds
// the file, and where it gives no lease (another user's file, NFS, FUSE, leases switched off), its
// list of every process's open files tells instead (fs::VersionHold). The version is held from the
// read through the rename: a writer that opens it meanwhile is seen, and the version it is about
// to write stays in place. What the kernel does not show this user (another user's processes) the
// watch of the file's directory (fs::WriteWatch) tells, and where there is no watch, a version is
// whole once it has stood still for QUIET_INTERVAL by this program's own clock. A file that was
// there and is gone is waited for the same way: it counts as gone once it has stayed away for
// QUIET_INTERVAL. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/fs.h"
#include "core/version_hold.h"
#include "core/write_watch.h"

namespace vesk {

// How long one change (or a load) waits in all for another program to finish writing a file, or
// for a file gone from its path to come back.
inline constexpr std::chrono::milliseconds WHOLE_VERSION_WAIT{2000};
// Where nothing can tell whether a writer is done: how long a version must stand still; and how
// long a file must stay away to count as gone.
inline constexpr std::chrono::milliseconds QUIET_INTERVAL{300};
// How many times a change is made before a file that changes at every round makes it give up.
inline constexpr int CHANGE_ROUNDS = 5;

// Tests only: the clock by which a version has stood still since this program first saw it (none:
// the system's steady clock).
void set_steady_clock_for_testing(std::function<std::chrono::steady_clock::time_point()> now);

class SharedFile {
 public:
  // The file at `path` (as the program names it, links and all), named `name` in messages; its
  // log lines go under `log_target`.
  SharedFile(fs::Path path, std::string name, std::string_view log_target);
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  [[nodiscard]] const fs::Path& path() const { return path_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] std::string_view log_target() const { return log_target_; }
  // The watch of its directory, made with the file and kept for the run.
  [[nodiscard]] fs::WriteWatch& watch() { return watch_; }
  // The identity of the file at the path now; none when nothing is there.
  [[nodiscard]] fs::Identity identity() const { return fs::identity(path_); }

  // "{name} 正在被其他程序写入，等待超时，更改未保存": the error of a change (or a load) that met a file
  // another program did not finish writing in WHOLE_VERSION_WAIT.
  [[nodiscard]] Error being_written() const;
  // "{name} 持续被其他程序修改，更改未保存": the error of a change whose every round met another
  // version at its rename.
  [[nodiscard]] Error keeps_changing() const;

  // What the run has seen of the file, for the rules that decide without the kernel's word.
  struct Sighting {
    fs::Identity identity;
    std::optional<fs::WatchMark> mark;
    std::optional<std::chrono::steady_clock::time_point> since;
    // The basis last named in the log.
    std::optional<std::uint8_t> logged;
  };
  Sighting& sighting() { return sighting_; }

 private:
  fs::Path path_;
  std::string name_;
  std::string log_target_;
  fs::WriteWatch watch_;
  Sighting sighting_;
};

// The shared file kept in `slot` for `path`, made anew when the slot holds another path (tests
// point HOME elsewhere within one process).
SharedFile& shared_file_in(std::unique_ptr<SharedFile>& slot, const fs::Path& path, std::string_view name,
                           std::string_view log_target);

// What a holder of a file's contents knows of the version it holds.
struct HeldVersion {
  // It holds a version of the file (or its absence) that it read or wrote. False before any
  // read, and after a read that did not succeed: nothing is written over a version the program
  // has not read.
  bool known = false;
  // The version last read or written, or last found unreadable (so that the same broken file is
  // not read again and again); none when no file was there.
  fs::Identity file;
  // Where the watch stood at that version: a change the watch saw since is a new version even
  // when the file's identity is the same (a rewrite that kept size and times).
  std::optional<fs::WatchMark> seen;
};

// One look at the file on behalf of a holder, never waiting.
struct Look {
  fs::Identity identity;
  std::optional<fs::WatchMark> mark;
  // Another version than the holder holds.
  bool changed = false;
  // No other program is writing it.
  bool whole = false;
  // Where it is whole and the kernel tells of writers: the hold that keeps it so, through which
  // it is read.
  std::optional<fs::VersionHold> hold;
};

// What bringing a holder up to the file did.
enum class FileFollow : std::uint8_t {
  // The holder holds the file's version.
  Same,
  // The holder took the file's new version.
  Reloaded,
  // The new version does not load: the holder keeps what it had, and the version counts as seen.
  Unloadable,
  // Another program is still writing the file: nothing changed, and the next look tries again.
  Unfinished,
};

// How a holder reads a version: `read` reads what a look found whole (through look.hold when
// there is one; none and no identity: no file) into the holder's scratch and answers whether it
// loads; once the file is found to be still that version, `take` makes it the holder's (as read
// answered).
struct VersionReader {
  std::function<bool(const Look&)> read;
  std::function<void(bool loads)> take;
};

// What bringing a holder up gave, and, when a change asked for it, the hold of the version the
// holder now holds (none where the kernel tells nothing).
struct Brought {
  FileFollow follow = FileFollow::Same;
  std::optional<fs::VersionHold> hold;
};

// Looks until the holder holds the file's version, whole, or `deadline` has passed (a deadline now:
// one look). `hold`: keep the version's hold for a change. `reload_target` not empty: the line
// "检测到 {name} 变化，重新加载配置" goes there when a new version is read.
Brought bring_up(SharedFile& file, HeldVersion& held, const VersionReader& reader, bool hold,
                 std::chrono::steady_clock::time_point deadline, std::string_view reload_target = {});

// The file replaced by `bytes` only while it is still `made_on` and no writer opened it under
// `hold` (fs::atomic_write_over); the watch learns of this program's own rename, and a version of
// another program kept beside the file is named in a WARN.
[[nodiscard]] Result<fs::WrittenOver> replace_version(SharedFile& file, std::string_view bytes,
                                                      const fs::Identity& made_on, const fs::VersionHold* hold);

// The steps of one change of a shared file.
struct ChangeSteps {
  VersionReader reader;
  // Makes the change on what the holder holds now: the bytes to write, none when there is nothing
  // to change (the change ends there), or an error (it ends with it). `to_write` false: the change
  // gives up and is only made in the holder, for a later change to take along.
  std::function<Result<std::optional<std::string>>(bool to_write)> make;
  // Writes the bytes over the version held: replace_version, with the holder's own steps around it.
  std::function<Result<fs::WrittenOver>(std::string_view bytes, const fs::Identity& made_on,
                                        const fs::VersionHold* hold)>
      write;
  // Asked before the first wait for a writer: whether there is anything to wait for.
  std::function<bool()> worth_waiting;
  // `make` may wait (it writes another file): the hold is not kept across it, and the version is
  // looked at again before the write.
  bool make_waits = false;
};

// The one way a change reaches a shared file: the holder brought up to the file (waiting for a
// writer), the change made on its version, and written over that version, under the hold it was
// read under. When the file is another version at the rename (or a writer opened it meanwhile),
// that version is read once whole and the change made again on it, at most CHANGE_ROUNDS times in
// all. All its waits together last at most WHOLE_VERSION_WAIT. Answers whether it wrote. A file
// that is never whole in time fails with being_written(), a file that changes at every round with
// keeps_changing(); the file is then as the others left it. On success the holder holds the
// version written.
[[nodiscard]] Result<bool> change_shared_file(SharedFile& file, HeldVersion& held, std::string_view reload_target,
                                              const ChangeSteps& steps);

}  // namespace vesk
