// The real program where nobody could see an alert (no display) and its start cannot go on: it
// says why in its log (or, without a log file, on standard error) and ends with status 0.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/loopback_only.h"
#include "support/program.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

struct FatalStart {
  const char* name;
  std::string home;      // below the test's directory
  std::string log_file;  // below the test's directory; empty: no log file, the lines go to stderr
  std::vector<std::string> lines;
  // What the test's directory holds besides "a-file" (none: nothing).
  void (*arrange)(const std::filesystem::path& dir) = nullptr;
};

class StartWithoutADisplay : public ::testing::TestWithParam<FatalStart> {
 protected:
  testing::TempHome dir_;
};

TEST_P(StartWithoutADisplay, LogsWhyAndEndsWithStatusZero) {
  const FatalStart& c = GetParam();
  testing::write_file(dir_ / "a-file", "not a directory");
  if (c.arrange != nullptr) c.arrange(dir_.path());
  testing::Child child;
  const testing::LoopbackOnly loopback_only;
  std::vector<std::string> env = loopback_only.environment();
  env.insert(env.end(), {"HOME=" + (dir_ / c.home).string(), "PATH=/usr/bin:/bin",
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string()});
  ASSERT_TRUE(testing::start_child(child, VESK_PROGRAM, std::move(env)));
  // Generous: the program ends at once, a loaded machine may take its time.
  const auto status = child.wait(60s);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(*status, 0);
  const std::string said = c.log_file.empty() ? child.stderr_text() : testing::read_file(dir_ / c.log_file);
  for (const auto& line : c.lines) EXPECT_NE(said.find(line), std::string::npos) << line << "\n---\n" << said;
}

const std::string UNSHOWN =
    "ERROR tarn::platform::macos: 无法显示弹框（DISPLAY 和 WAYLAND_DISPLAY 均未设置）: vesk 错误: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, StartWithoutADisplay,
    ::testing::Values(
        FatalStart{"NoSessionBus",
                   "home",
                   "home/.vesk/vesk.log",
                   {"ERROR vesk: 程序启动失败: 无法连接会话总线: ", UNSHOWN + "程序启动失败:\\n\\n无法连接会话总线: "}},
        FatalStart{"LogDirectoryCannotBeCreated",
                   "a-file/home",
                   "",
                   {UNSHOWN + "日志初始化失败: ", "/a-file/home/.vesk: Not a directory\n"}},
        // The log file as something else: each is named with what stands there.
        FatalStart{"LogFileIsAFifo",
                   "home",
                   "",
                   {UNSHOWN + "日志初始化失败: ",
                    "/home/.vesk/vesk.log 不是普通文件（是命名管道）: No such device or address\n"},
                   [](const std::filesystem::path& dir) {
                     std::filesystem::create_directories(dir / "home/.vesk");
                     ASSERT_EQ(::mkfifo((dir / "home/.vesk/vesk.log").c_str(), 0600), 0);
                   }},
        FatalStart{
            "LogFileIsADirectory",
            "home",
            "",
            {UNSHOWN + "日志初始化失败: ", "/home/.vesk/vesk.log 不是普通文件（是目录）: Is a directory\n"},
            [](const std::filesystem::path& dir) { std::filesystem::create_directories(dir / "home/.vesk/vesk.log"); }},
        FatalStart{"LogFileIsALinkToADevice",
                   "home",
                   "",
                   {UNSHOWN + "日志初始化失败: ", "/home/.vesk/vesk.log 不是普通文件（是字符设备）\n"},
                   [](const std::filesystem::path& dir) {
                     std::filesystem::create_directories(dir / "home/.vesk");
                     std::filesystem::create_symlink("/dev/full", dir / "home/.vesk/vesk.log");
                   }},
        // A dotfiles manager's link made before its target.
        FatalStart{"ConfigDirectoryIsALinkToNothing",
                   "home",
                   "",
                   {UNSHOWN + "日志初始化失败: ", "/home/.vesk 是符号链接，指向的目录 ", "/dotfiles/vesk 不存在\n"},
                   [](const std::filesystem::path& dir) {
                     std::filesystem::create_directories(dir / "home");
                     std::filesystem::create_symlink(dir / "dotfiles/vesk", dir / "home/.vesk");
                   }}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesk
