// What the kernel tells of the writers of one file, so that the program reads a version of it only
// once another program has finished writing it: an inotify watch on the directory that holds the
// file. The directory rather than the file, because a replacement brings a new inode that a watch
// on the old one would never see. The events are read without waiting unless asked to. Main
// thread only.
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
  // Watches the directory that `file` (the path as the program names it) resolves to, following
  // its links.
  explicit WriteWatch(Path file);
  ~WriteWatch();
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  [[nodiscard]] const Path& file() const { return file_; }

  // Takes what the kernel queued since the last call, never waiting. When the file's links now
  // lead into another directory (or its directory appeared), the watch moves there and a new
  // epoch begins.
  void take_events();
  // Waits at most `timeout` for the next event, then takes the events.
  void wait_for_events(std::chrono::milliseconds timeout);

  // writing() can be trusted: the watch has seen every event since the file last stood still
  // (regain). False without inotify, where the directory cannot be watched, and from the start of
  // each epoch until the next regain: a writer may have begun before it.
  [[nodiscard]] bool knows() const { return watching() && knows_; }
  // A writer modified the file (or created it) through a descriptor: it has not closed it since,
  // nor has a replacement taken its place.
  [[nodiscard]] bool writing() const { return writing_; }
  [[nodiscard]] WatchMark mark() const { return mark_; }
  // The mark right after the latest rename of one of this process's temporaries onto the file
  // (fs::temporary_name): where a write of its own leaves the knowledge, later changes excluded.
  [[nodiscard]] std::optional<WatchMark> own_rename() const { return own_rename_; }
  // The file stood still long enough for any writer to have shown itself.
  void regain();
  // A writer that held the file open and wrote nothing for as long as a change may wait is taken
  // for gone: what it was taken for may have been a change of the times alone, made while a reader
  // held the file, which no close ever ends.
  void forget_writer();
  // After a write of this process's own that is in place: its rename since `before` is where the
  // knowledge is complete again (what came after it still counts). False when the events hold no
  // such rename (a watch that moved, events lost).
  bool adopt_own_rename(const WatchMark& before);

 private:
  [[nodiscard]] bool watching() const { return fd_ >= 0 && wd_ >= 0; }
  void follow_links();
  void lose_knowledge();
  void take(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name);
  [[nodiscard]] bool written_through_descriptor() const;

  Path file_;
  Path dir_;
  std::string name_;
  int fd_ = -1;
  int wd_ = -1;
  bool knows_ = false;
  bool writing_ = false;
  // writing_ as it would be had the latest rename of a temporary of this process been an outside
  // replacement: what adopt_own_rename makes of it.
  bool writing_since_own_ = false;
  // How many hold the file open (readers too), as far as the events tell: whether a modification
  // came through a descriptor.
  int holders_ = 0;
  WatchMark mark_;
  std::optional<WatchMark> own_rename_;
  // The cookies of the last renames away from one of this process's temporaries.
  std::deque<std::uint32_t> own_cookies_;
};

}  // namespace vesk::fs
