// A version of a file held from its read through its replacement, so that a writer that opens it
// meanwhile is seen: under a read lease where the kernel gives one (fs::ReadLease: it is broken by
// that open), else by asking the kernel which processes hold the file open for writing
// (fs::open_writers), before the read and again around the replacement. The version is read
// through the hold's own descriptor. Main thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "core/error.h"
#include "core/fs.h"
#include "core/read_lease.h"

namespace vesk::fs {

struct HoldAnswer;

class VersionHold {
 public:
  // What tells of a writer.
  enum class Basis : std::uint8_t { Lease, Processes };

  VersionHold(VersionHold&& other) noexcept;
  VersionHold& operator=(VersionHold&& other) noexcept;
  VersionHold(const VersionHold&) = delete;
  VersionHold& operator=(const VersionHold&) = delete;
  ~VersionHold();

  [[nodiscard]] Basis basis() const { return lease_ ? Basis::Lease : Basis::Processes; }
  // Open for reading: the held version is read through it.
  [[nodiscard]] int fd() const { return lease_ ? lease_->fd() : fd_; }
  // The held version, as it was when it was taken.
  [[nodiscard]] const FileIdentity& version() const { return lease_ ? lease_->version() : version_; }
  // A process opened the version for writing since it was taken (and is about to write it): the
  // lease is broken, or a process this user may look at holds it open for writing now.
  [[nodiscard]] bool opened_for_writing() const;

 private:
  friend HoldAnswer hold_version(const Path& path);
  explicit VersionHold(ReadLease lease) : lease_(std::move(lease)) {}
  VersionHold(int fd, const FileIdentity& version) : fd_(fd), version_(version) {}

  std::optional<ReadLease> lease_;
  int fd_ = -1;
  FileIdentity version_;
};

// What asking for a hold on a file gave.
struct HoldAnswer {
  enum class Kind : std::uint8_t {
    // No process that this user may look at holds the file open for writing: `hold` holds it.
    Held,
    // A process holds the file open for writing: it may be halfway through a version.
    Writer,
    // The kernel gives no lease on it (`lease_refusal`) and /proc cannot be listed: nothing tells
    // of a writer but the file's changes.
    Untold,
    // Nothing at the path any more.
    Gone,
    // The file cannot be opened for reading (`error`: not a regular file, no permission).
    Unopened,
  };
  Kind kind = Kind::Gone;
  std::optional<VersionHold> hold;
  // Why the kernel gave no lease (an errno value), 0 where it gave one or never was asked.
  int lease_refusal = 0;
  // Held without a lease: processes this user may not look at exist, and what they do with the
  // file only its changes can tell.
  bool unseen = false;
  std::optional<Error> error;
};

// Opens the file that `path` names (links followed) for reading and holds its version.
[[nodiscard]] HoldAnswer hold_version(const Path& path);

}  // namespace vesk::fs
