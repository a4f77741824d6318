// What the kernel's events tell of the changes of one file: an inotify watch on the directory that
// holds it. The directory rather than the file, because a replacement brings a new inode that a
// watch on the old one would never see. It counts the changes (a rewrite that keeps the file's
// size and times is still one), knows the program's own renames onto the file, and, for a file
// on which no read lease can be had (fs::VersionHold), whether a writer modified it and has not
// closed it since. The events are read without waiting unless asked to. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/fs.h"

namespace vesk::fs {

// Where the watch's knowledge stands: how many changes of the file it has seen, within one
// stretch of complete events (an epoch ends where the kernel dropped events or the watch moved).
struct WatchMark {
  std::uint64_t epoch = 0;
  std::uint64_t changes = 0;
  bool operator==(const WatchMark&) const = default;
};

class WriteWatch {
 public:
  // A directory by what it is, not by the path that led to it.
  struct DirectoryId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const DirectoryId&) const = default;
  };

  // Watches the directory that `file` (the path as the program names it) resolves to, following
  // every link on the way, the directories' own included.
  explicit WriteWatch(Path file);
  ~WriteWatch();
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  [[nodiscard]] const Path& file() const { return file_; }

  // Takes what the kernel queued since the last call, never waiting. When the file's path now
  // leads into another directory (a link re-pointed, the directory replaced or made), the watch
  // moves there and a new epoch begins.
  void take_events();
  // Waits at most `timeout` for the next event, then takes the events.
  void wait_for_events(std::chrono::milliseconds timeout);

  // The directory is watched: the events tell of every change of the file in it.
  [[nodiscard]] bool watching() const { return fd_ >= 0 && wd_ >= 0; }
  // writing() can be trusted: the watch has seen every event since the file last stood still
  // (regain). False where the directory cannot be watched, and from the start of each epoch
  // until the next regain: a writer may have begun before it.
  [[nodiscard]] bool knows() const { return watching() && knows_; }
  // The file was modified (or created) and neither closed after writing since, nor replaced. A
  // change of its times alone reports a modification too: only a lease tells the two apart.
  [[nodiscard]] bool writing() const { return writing_; }
  [[nodiscard]] WatchMark mark() const { return mark_; }
  // The mark right after the latest rename of one of this process's temporaries onto the file
  // (fs::temporary_name): where a write of its own leaves the knowledge, later changes excluded.
  [[nodiscard]] std::optional<WatchMark> own_rename() const { return own_rename_; }
  // The file stood still long enough for any writer to have shown itself.
  void regain();
  // After a write of this process's own that is in place: its rename since `before` is where the
  // knowledge is complete again (what came after it still counts). False when the events hold no
  // such rename (a watch that moved, events lost).
  bool adopt_own_rename(const WatchMark& before);

 private:
  void follow_links();
  void lose_knowledge();
  void take(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name);

  Path file_;
  std::optional<DirectoryId> dir_;
  std::string name_;
  int fd_ = -1;
  int wd_ = -1;
  bool knows_ = false;
  bool writing_ = false;
  // writing_ as it would be had the latest rename of a temporary of this process been an outside
  // replacement: what adopt_own_rename makes of it.
  bool writing_since_own_ = false;
  WatchMark mark_;
  std::optional<WatchMark> own_rename_;
  // The cookies of the last renames away from one of this process's temporaries.
  std::deque<std::uint32_t> own_cookies_;
};

}  // namespace vesk::fs
