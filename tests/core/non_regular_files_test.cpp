// What the program reads may be something other than a regular file: a FIFO no one writes to, a
// device, a directory, a socket. Each reader refuses it at once with its usual read error (or, for
// autostart entries, skips it), never waits for a writer, and writes nothing in its place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/autostart.h"
#include "core/claude.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

namespace stdfs = std::filesystem;
using testing::TempHome;

// Makes FIFOs, and runs reads that must not wait on them.
class Fifos {
 public:
  ~Fifos() { release(); }
  void make(const stdfs::path& path) {
    stdfs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    made_.push_back(path);
  }

  // Runs `read` on a thread of its own; true when it came back within a generous time. Reads that
  // did block (the fault under test) are let go before this returns, so the test still ends.
  bool returns_without_waiting(std::function<void()> read) {
    auto done = std::async(std::launch::async, std::move(read));
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    // It may block once per open; keep letting it go until it is through.
    do {
      release();
    } while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    return false;
  }

 private:
  // Opens each FIFO for writing once and closes it again: a reader blocked in its open gets in
  // and then sees the end.
  void release() {
    for (const auto& p : made_) {
      const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }

  std::vector<stdfs::path> made_;
};

bool stands_as_fifo(const stdfs::path& p) { return stdfs::symlink_status(p).type() == stdfs::file_type::fifo; }

TEST(ReadFile, RefusesWhatIsNotARegularFileAndReadsThroughALink) {
  TempHome home;
  Fifos fifos;
  fifos.make(home / "fifo");
  stdfs::create_directory(home / "dir");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (home / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  stdfs::create_symlink(home / "fifo", home / "link_to_fifo");

  // A socket cannot even be opened; the rest open at once and are refused for what they are.
  // Each is named with what stands there, the system's reason after it where it gave one.
  const std::pair<stdfs::path, std::string> refusals[] = {
      {home / "fifo", "（是命名管道）"},
      {home / "link_to_fifo", "（是命名管道）"},
      {home / "dir", "（是目录）"},
      {"/dev/null", "（是字符设备）"},
      {home / "sock", "（是套接字）: " + fs::errno_text(ENXIO)},
  };
  for (const auto& [odd, what] : refusals) {
    SCOPED_TRACE(odd);
    Result<std::string> got = fail("not run");
    ASSERT_TRUE(fifos.returns_without_waiting([&] { got = fs::read_file(odd); }));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), odd.string() + " 不是普通文件" + what);
  }
  ::close(sock);

  testing::write_file(home / "file", "bytes");
  stdfs::create_symlink(home / "file", home / "link_to_file");
  auto through_link = fs::read_file(home / "link_to_file");
  ASSERT_TRUE(through_link) << through_link.error().describe();
  EXPECT_EQ(*through_link, "bytes");
}

// One of the program's own files replaced by a FIFO, and what reading it must give.
struct FifoCase {
  const char* name;
  const char* fifo;  // relative to HOME
  // Reads as the program does and checks the outcome.
  void (*read)();
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

class FifoInPlaceOfAFile : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoInPlaceOfAFile, IsTheReadsErrorAndStaysAsItWas) {
  TempHome home;
  Fifos fifos;
  const stdfs::path fifo = home / GetParam().fifo;
  fifos.make(fifo);
  ASSERT_TRUE(fifos.returns_without_waiting(GetParam().read)) << "the read waited for a writer";
  EXPECT_TRUE(stands_as_fifo(fifo)) << "nothing was written in its place";
}

INSTANTIATE_TEST_SUITE_P(
    Files, FifoInPlaceOfAFile,
    ::testing::Values(FifoCase{"profiles_toml", ".vesk/profiles.toml",
                               [] {
                                 auto r = load_config();
                                 ASSERT_FALSE(r);
                                 EXPECT_EQ(r.error().message(),
                                           "读取 profiles.toml 失败: " + (*profiles_toml_path()).string() +
                                               " 不是普通文件（是命名管道）");
                               }},
                      FifoCase{"profiles_json_fallback", ".vesk/profiles.json",
                               [] {
                                 auto r = load_config();
                                 ASSERT_FALSE(r);
                                 EXPECT_EQ(r.error().message(),
                                           "读取 profiles.json 失败: " + (*profiles_json_path()).string() +
                                               " 不是普通文件（是命名管道）");
                               }},
                      FifoCase{"settings_json", ".claude/settings.json",
                               [] {
                                 auto r = read_claude_settings();
                                 ASSERT_FALSE(r);
                                 EXPECT_EQ(r.error().message(), std::string(SETTINGS_READ_ERROR) + ": " +
                                                                    (*claude_settings_path()).string() +
                                                                    " 不是普通文件（是命名管道）");
                                 EXPECT_FALSE(detect_current_settings());
                               }},
                      FifoCase{"claude_json", ".claude.json",
                               [] {
                                 auto r = ensure_onboarding_completed();
                                 ASSERT_FALSE(r);
                                 EXPECT_EQ(r.error().message(), std::string(CLAUDE_JSON_READ_ERROR) + ": " +
                                                                    (*claude_json_path()).string() +
                                                                    " 不是普通文件（是命名管道）");
                               }},
                      // Skipped as an unreadable entry: the real entry after it still counts.
                      FifoCase{"autostart_entry", ".config/autostart/a.desktop",
                               [] {
                                 const std::string bundle = "/opt/vesk.app";
                                 auto dir = autostart_dir();
                                 ASSERT_TRUE(dir);
                                 testing::write_file(*dir / "b.desktop", autostart_entry_text(bundle));
                                 EXPECT_TRUE(is_autostart_enabled_for(bundle));
                               }}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesk
