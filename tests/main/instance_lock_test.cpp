// The one-instance lock: refused while another process holds it, free again when that process
// is killed, never inherited by children, and the entry step's log lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "main/instance_lock.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

namespace stdfs = std::filesystem;
using testing::LogCapture;
using testing::TempHome;

// The descriptors of this process open on `file`, with whether each closes on exec.
std::vector<bool> open_descriptors_on(const stdfs::path& file) {
  // One entry per descriptor whose /proc/self/fd link resolves to `file`; an empty vector means
  // this process holds nothing open on it.
  std::vector<bool> close_on_exec;
  for (const auto& e : stdfs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // With `ec` set, a descriptor that closes between listing and reading yields an empty path,
    // which never equals `file`, so it is skipped rather than thrown on.
    if (stdfs::read_symlink(e.path(), ec) != file) continue;
    // Each entry under /proc/self/fd is named by its descriptor number.
    const int fd = std::stoi(e.path().filename().string());
    close_on_exec.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return close_on_exec;
}

TEST(InstanceLock, RefusedWhileHeldAndFreeOnceTheHolderIsKilled) {
  TempHome home;
  const auto lock = home / INSTANCE_LOCK_FILE;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child takes the lock and writes its verdict into the pipe; the parent blocks on that read,
  // so it tests only after the lock is really held.
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto taken = take_instance_lock(lock);
    const char verdict = taken && *taken == InstanceLock::Taken ? 'y' : 'n';
    (void)!::write(ready[1], &verdict, 1);
    // pause() in a loop keeps the child alive with the lock until the SIGKILL below.
    for (;;) ::pause();  // holds the lock until killed
  }
  ::close(ready[1]);
  char verdict = 0;
  ASSERT_EQ(::read(ready[0], &verdict, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(verdict, 'y');

  // The modification time taken before the refused attempt shows that a refusal neither writes nor
  // truncates the file.
  const auto written = stdfs::last_write_time(lock);
  auto refused = take_instance_lock(lock);
  ASSERT_TRUE(refused) << refused.error().describe();
  EXPECT_EQ(*refused, InstanceLock::HeldByAnother);
  EXPECT_EQ(stdfs::last_write_time(lock), written) << "a refused start leaves the file as it is";
  EXPECT_EQ(stdfs::file_size(lock), 0u);
  EXPECT_EQ(testing::file_mode(lock), 0600u);
  EXPECT_TRUE(open_descriptors_on(lock).empty()) << "a refused start keeps no descriptor";

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // With the holder killed and reaped, the same path can be taken again in this process.
  auto taken = take_instance_lock(lock);
  ASSERT_TRUE(taken) << taken.error().describe();
  EXPECT_EQ(*taken, InstanceLock::Taken);
  // Exactly one descriptor stays open and it is close-on-exec, so programs started from here never
  // inherit the lock.
  EXPECT_EQ(open_descriptors_on(lock), std::vector<bool>{true}) << "held, and closed in every child program";
}

TEST(InstanceLock, EntryStepLogsASecondStartAndCarriesOnWithoutALock) {
  TempHome home;
  stdfs::create_directories(home / ".vesk");
  {
    LogCapture logs;
    // take_start_lock finds the lock under the home's .vesk; taking it logs nothing.
    EXPECT_EQ(take_start_lock(), StartLock::Held);
    EXPECT_TRUE(logs.lines().empty());
    // Each call opens the file anew, so a second taker in this process meets the first.
    EXPECT_EQ(take_start_lock(), StartLock::HeldByAnother);
    EXPECT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.contains(" INFO vesk: vesk 已在运行，本次启动退出\n"));
  }
  // A regular file where the .vesk directory stood makes opening the lock fail, which must come
  // back as Unavailable with a single warning naming the lock's path, not as a failed start.
  stdfs::remove_all(home / ".vesk");
  testing::write_file(home / ".vesk", "a file where the directory should be");
  LogCapture logs;
  EXPECT_EQ(take_start_lock(), StartLock::Unavailable) << "no lock is no reason not to start";
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"vesk: 无法获取单实例锁，继续启动: 打开锁文件失败: " +
                                                      (home / ".vesk" / INSTANCE_LOCK_FILE).string()});
}

// What may stand at the lock's path instead of a regular file; each is refused at once, without
// waiting for a writer or creating anything a link points to.
struct OddLockPath {
  const char* name;
  // Builds the odd entry at `lock`; `dir` is passed so a link can point at a sibling that the test
  // can check for afterwards.
  void (*make)(const stdfs::path& lock, const stdfs::path& dir);
};

void PrintTo(const OddLockPath& c, std::ostream* os) { *os << c.name; }

class OddLockPathTest : public ::testing::TestWithParam<OddLockPath> {};

TEST_P(OddLockPathTest, IsAWarningAndTheStartGoesOnWithoutTouchingIt) {
  TempHome home;
  const auto dir = home / ".vesk";
  stdfs::create_directories(dir);
  const auto lock = dir / INSTANCE_LOCK_FILE;
  GetParam().make(lock, dir);
  // The names in the directory before the take, compared afterwards to show that nothing was
  // created beside the lock or through a link.
  const auto before = testing::entry_names(dir);

  LogCapture logs;
  EXPECT_EQ(take_start_lock(), StartLock::Unavailable);
  EXPECT_EQ(logs.messages(),
            std::vector<std::string>{"vesk: 无法获取单实例锁，继续启动: 打开锁文件失败: " + lock.string()});
  EXPECT_EQ(testing::entry_names(dir), before) << "nothing is created beside it or through it";
  // Only the dangling_link case points at dir/target; for the other cases the check holds
  // trivially.
  EXPECT_FALSE(stdfs::exists(dir / "target")) << "a dangling link's target stays uncreated";
  EXPECT_TRUE(open_descriptors_on(lock).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OddLockPathTest,
    ::testing::Values(
        OddLockPath{"fifo",
                    [](const stdfs::path& lock, const stdfs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        OddLockPath{"dangling_link", [](const stdfs::path& lock,
                                        const stdfs::path& dir) { stdfs::create_symlink(dir / "target", lock); }},
        OddLockPath{"link_to_a_file",
                    [](const stdfs::path& lock, const stdfs::path& dir) {
                      testing::write_file(dir / "elsewhere", "");
                      stdfs::create_symlink(dir / "elsewhere", lock);
                    }},
        OddLockPath{"directory", [](const stdfs::path& lock, const stdfs::path&) { stdfs::create_directory(lock); }}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesk
