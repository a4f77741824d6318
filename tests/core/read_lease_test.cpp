// The kernel's answer through a read lease: granted beside readers, refused while a writer holds
// the file, broken by a writer's open; and the break's signal leaves the process running.
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <gtest/gtest.h>

#include "core/read_lease.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

using testing::TempHome;
using testing::write_file;
using Kind = fs::LeaseAnswer::Kind;

TEST(ReadLease, IsGrantedBesideReadersAndRefusedWhileAWriterHoldsTheFile) {
  TempHome home;
  const auto file = home / "profiles.toml";
  write_file(file, "profiles = []\n");
  struct Case {
    const char* label;
    int other_open;  // how another holder has the file open; -1: nobody
    Kind expected;
  };
  const Case cases[] = {
      {"nobody else", -1, Kind::Granted},
      {"a reader", O_RDONLY, Kind::Granted},
      {"a writer", O_WRONLY, Kind::Writer},
      {"a reader and writer", O_RDWR, Kind::Writer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int other = c.other_open < 0 ? -1 : ::open(file.c_str(), c.other_open);
    const fs::LeaseAnswer answer = fs::ask_read_lease(file);
    if (other >= 0) ::close(other);
    EXPECT_EQ(answer.kind, c.expected);
    EXPECT_EQ(answer.lease.has_value(), c.expected == Kind::Granted);
    if (answer.lease) {
      EXPECT_FALSE(answer.lease->broken());
    }
  }
  EXPECT_EQ(fs::ask_read_lease(home / "missing.toml").kind, Kind::Gone);
  EXPECT_EQ(fs::ask_read_lease(home.path()).kind, Kind::Unopened) << "a directory is no file to lease";
}

TEST(ReadLease, AWritersOpenBreaksItAndItsSignalLeavesTheProcessRunning) {
  TempHome home;
  const auto file = home / "profiles.toml";
  write_file(file, "profiles = []\n");
  fs::LeaseAnswer answer = fs::ask_read_lease(file);
  ASSERT_EQ(answer.kind, Kind::Granted);
  // A writer that does not wait for the release: its open fails, and the lease is broken (the
  // kernel signals this process, whose default would end it).
  const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
  const int err = errno;
  EXPECT_EQ(writer, -1);
  EXPECT_EQ(err, EWOULDBLOCK);
  EXPECT_TRUE(answer.lease->broken());
  answer.lease.reset();
  const int after = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_GE(after, 0) << "released: the writer opens at once";
  if (after >= 0) ::close(after);
}

TEST(ReadLease, ARefusalNamesItsReason) {
  TempHome home;
  const auto file = home / "profiles.toml";
  write_file(file, "profiles = []\n");
  fs::refuse_leases_for_testing(EINVAL);
  const fs::LeaseAnswer answer = fs::ask_read_lease(file);
  fs::refuse_leases_for_testing(0);
  EXPECT_EQ(answer.kind, Kind::Unsupported);
  EXPECT_EQ(answer.err, EINVAL);
  EXPECT_EQ(fs::lease_refusal_reason(EACCES), "当前用户不是该文件的所有者");
  EXPECT_EQ(fs::lease_refusal_reason(EINVAL), "该文件系统不提供租约");
}

}  // namespace
}  // namespace vesk
