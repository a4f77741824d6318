// Which processes hold a file open for writing, as the kernel lists them: each process's open
// files under /proc/<pid>/fd (links that stat(2) follows to the very inode) with their open flags
// in /proc/<pid>/fdinfo, as fuser and lsof read them. The kernel shows a process's list only to
// its own user (and to root): the answer says whether any process was left unseen.
#pragma once

#include <cstdint>

#include "core/fs.h"

namespace vesk::fs {

struct OpenWriters {
  // /proc could be listed: the other two fields mean something.
  bool listed = false;
  // A process this user may look at holds the file open for writing (O_WRONLY or O_RDWR).
  bool found = false;
  // Processes whose open files this user may not look at (another user's, the kernel's own).
  bool unseen = false;
};

// Looks through every process's open files for `file`, by its device and inode.
[[nodiscard]] OpenWriters open_writers(const FileIdentity& file);

// Tests only: what open_writers sees of the processes, in place of what the kernel shows.
enum class ProcessView : std::uint8_t {
  AsTheKernelShows,
  // Every process, this one included, keeps its open files to itself (another user's would).
  AllHidden,
  // /proc cannot be listed.
  NotListed,
};
void set_process_view_for_testing(ProcessView view);

}  // namespace vesk::fs
