// Holding a version without a lease: the kernel's list of every process's open files tells which
// process holds the file open for writing (another process's or this one's, by inode wherever its
// name has gone), and a hold taken on it tells of a writer that opens it afterwards.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/open_writers.h"
#include "core/read_lease.h"
#include "core/version_hold.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

using testing::TempHome;
using testing::write_file;

// Another process that holds `file` open with `flags` until it is destroyed.
class OtherHolder {
 public:
  OtherHolder(const std::filesystem::path& file, int flags) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(stop_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // The parent's ends: the child's read ends when the parent closes its own.
      ::close(stop_[1]);
      ::close(ready[0]);
      const int fd = ::open(file.c_str(), flags);
      char c = fd >= 0 ? 'y' : 'n';
      (void)::write(ready[1], &c, 1);
      (void)::read(stop_[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 'n';
    opened_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~OtherHolder() {
    ::close(stop_[1]);
    ::close(stop_[0]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  OtherHolder(const OtherHolder&) = delete;
  OtherHolder& operator=(const OtherHolder&) = delete;
  [[nodiscard]] bool opened() const { return opened_; }

 private:
  int stop_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool opened_ = false;
};

fs::FileIdentity identity_of(const std::filesystem::path& file) { return *fs::identity(file); }

TEST(OpenWriters, AreTheProcessesThatHoldTheFileOpenForWriting) {
  TempHome home;
  const auto file = home / "profiles.toml";
  write_file(file, "profiles = []\n");
  write_file(home / "other.toml", "profiles = []\n");
  struct Case {
    const char* label;
    int flags;  // how another process has it open; -1: nobody
    bool found;
  };
  const Case cases[] = {
      {"nobody", -1, false},
      {"a reader", O_RDONLY, false},
      {"a writer", O_WRONLY, true},
      {"an appender", O_WRONLY | O_APPEND, true},
      {"a reader and writer", O_RDWR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<OtherHolder> other;
    if (c.flags >= 0) {
      other.emplace(file, c.flags);
      ASSERT_TRUE(other->opened());
    }
    const fs::OpenWriters writers = fs::open_writers(identity_of(file));
    EXPECT_TRUE(writers.listed);
    EXPECT_EQ(writers.found, c.found);
    EXPECT_FALSE(fs::open_writers(identity_of(home / "other.toml")).found) << "another file's writers are not its";
  }

  // This process's own writer, and one whose file was renamed away since it opened it.
  const int own = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(own, 0);
  const fs::FileIdentity version = identity_of(file);
  std::filesystem::rename(file, home / "moved.toml");
  EXPECT_TRUE(fs::open_writers(version).found);
  ::close(own);
  EXPECT_FALSE(fs::open_writers(version).found);
}

TEST(OpenWriters, SayWhatTheKernelDidNotShow) {
  TempHome home;
  const auto file = home / "profiles.toml";
  write_file(file, "profiles = []\n");
  OtherHolder writer(file, O_WRONLY);
  ASSERT_TRUE(writer.opened());
  fs::set_process_view_for_testing(fs::ProcessView::AllHidden);
  const fs::OpenWriters hidden = fs::open_writers(identity_of(file));
  fs::set_process_view_for_testing(fs::ProcessView::NotListed);
  const fs::OpenWriters unlisted = fs::open_writers(identity_of(file));
  fs::set_process_view_for_testing(fs::ProcessView::AsTheKernelShows);
  EXPECT_TRUE(hidden.listed);
  EXPECT_TRUE(hidden.unseen);
  EXPECT_FALSE(hidden.found) << "a writer the kernel keeps from this user is not seen";
  EXPECT_FALSE(unlisted.listed);
}

TEST(VersionHold, WithoutALeaseIsTakenWhileNoProcessWritesAndTellsOfAWriterThatOpensAfterwards) {
  TempHome home;
  const auto file = home / "profiles.toml";
  write_file(file, "profiles = []\n");
  fs::refuse_leases_for_testing(EACCES);
  {
    OtherHolder writer(file, O_WRONLY);
    ASSERT_TRUE(writer.opened());
    const fs::HoldAnswer answer = fs::hold_version(file);
    EXPECT_EQ(answer.kind, fs::HoldAnswer::Kind::Writer);
    EXPECT_EQ(answer.lease_refusal, EACCES);
  }
  fs::HoldAnswer answer = fs::hold_version(file);
  ASSERT_EQ(answer.kind, fs::HoldAnswer::Kind::Held);
  EXPECT_EQ(answer.hold->basis(), fs::VersionHold::Basis::Processes);
  EXPECT_EQ(answer.hold->version(), identity_of(file));
  EXPECT_FALSE(answer.hold->opened_for_writing());
  {
    OtherHolder writer(file, O_RDWR);
    ASSERT_TRUE(writer.opened());
    EXPECT_TRUE(answer.hold->opened_for_writing());
  }
  fs::refuse_leases_for_testing(0);
  const fs::HoldAnswer leased = fs::hold_version(file);
  ASSERT_EQ(leased.kind, fs::HoldAnswer::Kind::Held);
  EXPECT_EQ(leased.hold->basis(), fs::VersionHold::Basis::Lease);
  EXPECT_EQ(fs::hold_version(home / "missing.toml").kind, fs::HoldAnswer::Kind::Gone);
}

}  // namespace
}  // namespace vesk
