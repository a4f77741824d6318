// The kernel's own answer to whether some process is writing a file: a read lease (fcntl
// F_SETLEASE). The kernel grants one only while no process holds the file open for writing, and
// breaks it the moment one opens the file for writing or truncates it; readers change nothing.
//
// The lease is taken on a descriptor opened for reading, and the version it covers is read
// through that descriptor. A writer that opens the file while the lease is held waits in its open
// until the lease is released (at most the kernel's lease-break-time), so a lease is held only for
// a short stretch of work, never across a wait. The break's signal (SIGIO) is caught and does
// nothing: it never ends or interrupts the program. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/fs.h"

namespace vesk::fs {

struct LeaseAnswer;

class ReadLease {
 public:
  ReadLease(ReadLease&& other) noexcept;
  ReadLease& operator=(ReadLease&& other) noexcept;
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;
  // Releases the lease and closes the descriptor.
  ~ReadLease();

  // Open for reading: the leased version is read through it.
  [[nodiscard]] int fd() const { return fd_; }
  // The leased version, as it was when the lease was granted.
  [[nodiscard]] const FileIdentity& version() const { return version_; }
  // A process opened the file for writing (or truncated it) since the lease was granted: it is
  // about to write this version, and waits for the release to do so.
  [[nodiscard]] bool broken() const;

 private:
  friend LeaseAnswer ask_read_lease(const Path& path);
  ReadLease(int fd, const FileIdentity& version) : fd_(fd), version_(version) {}
  void release();

  int fd_ = -1;
  FileIdentity version_;
};

// What asking for a read lease on a file gave.
struct LeaseAnswer {
  enum class Kind : std::uint8_t {
    // No process holds the file open for writing: `lease` holds the lease.
    Granted,
    // A process holds the file open for writing: it may be halfway through a version.
    Writer,
    // The kernel gives no lease on this file (`err`): not its owner (EACCES), a file system
    // without leases (EINVAL, ENOSYS, EOPNOTSUPP: NFS, FUSE), or leases switched off.
    Unsupported,
    // Nothing at the path any more.
    Gone,
    // The file cannot be opened for reading (`error`: not a regular file, no permission).
    Unopened,
  };
  Kind kind = Kind::Gone;
  std::optional<ReadLease> lease;
  int err = 0;
  std::optional<Error> error;
};

// Opens the file that `path` names (links followed) for reading and asks for a read lease on it.
[[nodiscard]] LeaseAnswer ask_read_lease(const Path& path);

// Why a lease was refused as unsupported, in words for the log.
[[nodiscard]] std::string lease_refusal_reason(int err);

// Tests only: every lease is refused with this errno value as unsupported (0: none refused).
void refuse_leases_for_testing(int err);

}  // namespace vesk::fs
