/*
 * Holds a file's version either under a read lease or, when the kernel gives none, through the
 * hold's own descriptor and the file's identity, checked against the processes that hold it open
 * for writing. hold_version chooses the basis, and opened_for_writing asks the same basis again
 * later. Moves leave the source with no lease and descriptor -1.
 */
#include "core/version_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/open_writers.h"

namespace vesk::fs {

VersionHold::VersionHold(VersionHold&& other) noexcept
    : lease_(std::move(other.lease_)), fd_(std::exchange(other.fd_, -1)), version_(other.version_) {
  // A moved-from optional still holds a value; the reset makes the source's basis() Processes with
  // no descriptor.
  other.lease_.reset();
}

VersionHold& VersionHold::operator=(VersionHold&& other) noexcept {
  if (this != &other) {
    // This hold's own descriptor is closed before the other's replaces it.
    if (fd_ >= 0) ::close(fd_);
    lease_ = std::move(other.lease_);
    other.lease_.reset();
    fd_ = std::exchange(other.fd_, -1);
    version_ = other.version_;
  }
  return *this;
}

VersionHold::~VersionHold() {
  if (fd_ >= 0) ::close(fd_);
}

bool VersionHold::opened_for_writing() const {
  if (lease_) return lease_->broken();
  const OpenWriters writers = open_writers(version_);
  // A process list that cannot be read counts as a writer.
  return !writers.listed || writers.found;
}

HoldAnswer hold_version(const Path& path) {
  HoldAnswer out;
  LeaseAnswer lease = ask_read_lease(path);
  switch (lease.kind) {
    case LeaseAnswer::Kind::Granted:
      out.kind = HoldAnswer::Kind::Held;
      out.hold.emplace(VersionHold(std::move(*lease.lease)));
      return out;
    case LeaseAnswer::Kind::Writer: out.kind = HoldAnswer::Kind::Writer; return out;
    case LeaseAnswer::Kind::Gone: out.kind = HoldAnswer::Kind::Gone; return out;
    case LeaseAnswer::Kind::Unopened:
      out.kind = HoldAnswer::Kind::Unopened;
      out.error = std::move(lease.error);
      return out;
    case LeaseAnswer::Kind::Unsupported: break;
  }
  // No lease: the kernel's list of open files tells instead.
  out.lease_refusal = lease.err;
  auto fd = open_regular_file(path, O_RDONLY);
  if (!fd) {
    // Gone only when the path itself no longer resolves; any other open failure is Unopened with
    // the open's error.
    const bool gone = ::access(path.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR);
    out.kind = gone ? HoldAnswer::Kind::Gone : HoldAnswer::Kind::Unopened;
    if (!gone) out.error = std::move(fd.error());
    return out;
  }
  struct stat st {};
  if (::fstat(*fd, &st) != 0) {
    out.kind = HoldAnswer::Kind::Unopened;
    out.error = file_error(path, errno);
    ::close(*fd);
    return out;
  }
  const FileIdentity version = identity_of(st);
  const OpenWriters writers = open_writers(version);
  // With no list of processes nothing tells of a writer, so no hold is given.
  if (!writers.listed) {
    ::close(*fd);
    out.kind = HoldAnswer::Kind::Untold;
    return out;
  }
  if (writers.found) {
    ::close(*fd);
    out.kind = HoldAnswer::Kind::Writer;
    return out;
  }
  out.kind = HoldAnswer::Kind::Held;
  out.unseen = writers.unseen;
  out.hold.emplace(VersionHold(*fd, version));
  return out;
}

}  // namespace vesk::fs
