#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/autostart.h"
#include "core/process.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

namespace stdfs = std::filesystem;
using testing::LogCapture;
using testing::TempHome;

// A bundle path with every character the Exec quoting must carry.
const std::string AWKWARD_BUNDLE = "/home/u/my \"apps\" $HOME `x` \\b 100% it's 工具/vesk.app";

std::vector<std::string> entry_names(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", (home_ / "xdg").c_str(), 1); }
  stdfs::path dir() const { return home_ / "xdg" / "autostart"; }
  void entry(const std::string& name, const std::string& exec_line) {
    testing::write_file(dir() / name, "[Desktop Entry]\nType=Application\nName=x\n" + exec_line + "\n");
  }
  TempHome home_;
};

TEST(BundlePath, CutsAfterTheFirstBundleMarker) {
  struct Case {
    std::string exe;
    std::string bundle;  // empty: not a bundle
  };
  const Case cases[] = {
      {"/Applications/vesk.app/Contents/MacOS/vesk", "/Applications/vesk.app"},
      {"/a/outer.app/Contents/MacOS/inner.app/Contents/MacOS/vesk", "/a/outer.app"},
      {"/w/build/debug/vesk.app/Contents/MacOS/", "/w/build/debug/vesk.app"},
      {"/usr/bin/vesk", ""},
      {"/a/vesk.app/Contents/MacOSX/vesk", ""},
      {"/a/vesk.app", ""},
  };
  for (const auto& c : cases) {
    auto got = bundle_path_of(c.exe);
    if (c.bundle.empty()) {
      ASSERT_FALSE(got) << c.exe;
      EXPECT_EQ(got.error().message(), NOT_A_BUNDLE_ERROR);
    } else {
      ASSERT_TRUE(got) << c.exe;
      EXPECT_EQ(*got, c.bundle);
    }
  }
}

TEST_F(AutostartTest, OutsideABundleNothingIsEnabled) {
  // The test program is a plain executable.
  auto bundle = app_bundle_path();
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error().message(), NOT_A_BUNDLE_ERROR);
  entry("vesk.desktop", "Exec=" + current_executable_path()->string());
  EXPECT_FALSE(is_autostart_enabled());
}

TEST_F(AutostartTest, EnableTwiceLeavesOneValidEntry) {
  LogCapture logs;
  ASSERT_TRUE(enable_autostart(AWKWARD_BUNDLE));
  ASSERT_TRUE(enable_autostart(AWKWARD_BUNDLE));
  EXPECT_EQ(entry_names(dir()), std::vector<std::string>{"vesk.desktop"});
  EXPECT_TRUE(is_autostart_enabled_for(AWKWARD_BUNDLE));
  EXPECT_FALSE(is_autostart_enabled_for("/home/u/vesk.app"));

  auto text = testing::read_file(dir() / "vesk.desktop");
  EXPECT_EQ(text, autostart_entry_text(AWKWARD_BUNDLE));
  EXPECT_EQ(desktop_entry_program(text), AWKWARD_BUNDLE + "/Contents/MacOS/vesk");
  EXPECT_EQ(logs.count("tarn::core::autostart::macos: 已启用开机自启: " + AWKWARD_BUNDLE), 2u);

  auto validated = run_process({"desktop-file-validate", (dir() / "vesk.desktop").string()});
  ASSERT_TRUE(validated) << validated.error().message();
  EXPECT_EQ(validated->status, 0) << validated->stdout_bytes << validated->stderr_bytes;
  EXPECT_EQ(validated->stdout_bytes + validated->stderr_bytes, "");
}

TEST(AutostartEntry, ExactText) {
  EXPECT_EQ(autostart_entry_text("/home/u/Apps/vesk.app"),
            "[Desktop Entry]\nType=Application\nName=vesk\nExec=\"/home/u/Apps/vesk.app/Contents/MacOS/vesk\"\n");
  EXPECT_EQ(desktop_exec_quote("a \"b\" $c `d` \\e 5% f\tg"), R"("a \\"b\\" \\$c \\`d\\` \\\\e 5%% f\tg")");
}

TEST(AutostartEntry, ReadsTheProgramOfExec) {
  struct Case {
    std::string text;
    std::optional<std::string> program;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nExec=/opt/vesk.app/Contents/MacOS/vesk %U\n", "/opt/vesk.app/Contents/MacOS/vesk"},
      {"[Desktop Entry]\nExec = \"/a b/vesk\" --x\n", "/a b/vesk"},
      {"[Desktop Entry]\r\nExec=/a\\sb\r\n", "/a"},  // a space, even escaped, ends an unquoted argument
      {"[Desktop Entry]\nExec=\"/a\\\\$b\"\n", "/a$b"},
      {"[Desktop Entry]\nExec=\"/a\\\"b\"\n", "/a\"b"},
      {"# Exec=/commented\n[Desktop Entry]\nName=x\n", std::nullopt},
      {"[Desktop Action new]\nExec=/action\n[Desktop Entry]\nName=x\n", std::nullopt},
      {"[Desktop Entry]\nExec[de]=/localised\nExec=/plain\n", "/plain"},
      {"[Desktop Entry]\nExec=\"/unterminated\n", std::nullopt},
      {"[Desktop Entry]\nExec=\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_entry_program(c.text), c.program) << c.text;
}

TEST_F(AutostartTest, EntriesStandForTheBundleOfTheirProgram) {
  const std::string bundle = "/home/u/Apps/vesk.app";
  entry("other.desktop", "Exec=/usr/bin/other");
  EXPECT_FALSE(is_autostart_enabled_for(bundle));
  entry("zz.desktop", "Exec=/home/u/Apps/vesk.app/Contents/MacOS/vesk --hidden");
  EXPECT_TRUE(is_autostart_enabled_for(bundle));
  // Another spelling of the same place (a link, a trailing slash) is another path.
  EXPECT_FALSE(is_autostart_enabled_for("/home/u/Apps/./vesk.app"));
  // Only ".desktop" files are entries.
  stdfs::remove(dir() / "zz.desktop");
  entry("vesk.desktop.bak", "Exec=/home/u/Apps/vesk.app/Contents/MacOS/vesk");
  EXPECT_FALSE(is_autostart_enabled_for(bundle));
}

TEST_F(AutostartTest, DisableRemovesOnlyTheFirstMatch) {
  const std::string bundle = "/home/u/Apps/vesk.app";
  entry("a.desktop", "Exec=/home/u/Apps/vesk.app/Contents/MacOS/vesk");
  entry("b.desktop", "Exec=\"/home/u/Apps/vesk.app/Contents/MacOS/vesk\" %U");
  entry("other.desktop", "Exec=/usr/bin/other");
  LogCapture logs;
  ASSERT_TRUE(disable_autostart(bundle));
  EXPECT_EQ(entry_names(dir()), (std::vector<std::string>{"b.desktop", "other.desktop"}));
  EXPECT_TRUE(is_autostart_enabled_for(bundle));
  ASSERT_TRUE(disable_autostart(bundle));
  EXPECT_EQ(entry_names(dir()), std::vector<std::string>{"other.desktop"});
  EXPECT_FALSE(is_autostart_enabled_for(bundle));
  ASSERT_TRUE(disable_autostart(bundle));  // nothing left to remove: success, no line
  EXPECT_EQ(logs.count("已禁用开机自启"), 2u);
}

TEST_F(AutostartTest, EnableReplacesTheFirstMatchWithItsOwnEntry) {
  const std::string bundle = "/home/u/Apps/vesk.app";
  entry("a.desktop", "Exec=/home/u/Apps/vesk.app/Contents/MacOS/vesk");
  entry("b.desktop", "Exec=/home/u/Apps/vesk.app/Contents/MacOS/vesk");
  ASSERT_TRUE(enable_autostart(bundle));
  EXPECT_EQ(entry_names(dir()), (std::vector<std::string>{"b.desktop", "vesk.desktop"}));
}

TEST_F(AutostartTest, AnotherBundlesEntryIsKeptBesideThisOne) {
  const std::string mine = "/home/u/Apps/vesk.app";
  const std::string other = "/opt/vesk.app";
  ASSERT_TRUE(enable_autostart(other));
  const std::string others_entry = testing::read_file(dir() / "vesk.desktop");
  ASSERT_TRUE(enable_autostart(mine));
  ASSERT_TRUE(enable_autostart(mine));  // again: its own entry is replaced, the other stays
  EXPECT_EQ(entry_names(dir()), (std::vector<std::string>{"vesk-2.desktop", "vesk.desktop"}));
  EXPECT_EQ(testing::read_file(dir() / "vesk.desktop"), others_entry);
  EXPECT_EQ(testing::read_file(dir() / "vesk-2.desktop"), autostart_entry_text(mine));
  EXPECT_TRUE(is_autostart_enabled_for(mine));
  EXPECT_TRUE(is_autostart_enabled_for(other));

  ASSERT_TRUE(disable_autostart(mine));
  EXPECT_EQ(entry_names(dir()), std::vector<std::string>{"vesk.desktop"});
  EXPECT_TRUE(is_autostart_enabled_for(other));
  ASSERT_TRUE(disable_autostart(mine));  // nothing of this bundle left: the other stays
  EXPECT_EQ(entry_names(dir()), std::vector<std::string>{"vesk.desktop"});
  ASSERT_TRUE(disable_autostart(other));
  EXPECT_TRUE(entry_names(dir()).empty());
}

TEST_F(AutostartTest, TwiceInTheListEnablingRemovesOneAndAppendsANewOne) {
  const std::string bundle = "/home/u/Apps/vesk.app";
  entry("a.desktop", "Exec=/home/u/Apps/vesk.app/Contents/MacOS/vesk");
  entry("vesk.desktop", "Exec=/home/u/Apps/vesk.app/Contents/MacOS/vesk");
  // Whatever stands at the usual name is not overwritten, not even an unreadable file.
  entry("vesk-2.desktop", "Name=no Exec here");
  ASSERT_TRUE(enable_autostart(bundle));
  EXPECT_EQ(entry_names(dir()), (std::vector<std::string>{"vesk-2.desktop", "vesk-3.desktop", "vesk.desktop"}));
  EXPECT_EQ(testing::read_file(dir() / "vesk-3.desktop"), autostart_entry_text(bundle));
}

TEST_F(AutostartTest, WithoutADirectory) {
  const std::string bundle = "/home/u/Apps/vesk.app";
  EXPECT_FALSE(is_autostart_enabled_for(bundle));
  LogCapture logs;
  EXPECT_TRUE(disable_autostart(bundle));
  EXPECT_TRUE(logs.lines().empty());
  ASSERT_TRUE(enable_autostart(bundle));  // creates the directory
  EXPECT_TRUE(is_autostart_enabled_for(bundle));
}

TEST(AutostartDir, FollowsXdgConfigHomeElseHome) {
  TempHome home;
  EXPECT_EQ(*autostart_dir(), home.path() / ".config" / "autostart");
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(*autostart_dir(), home.path() / ".config" / "autostart");
  ::setenv("XDG_CONFIG_HOME", "/elsewhere", 1);
  EXPECT_EQ(*autostart_dir(), stdfs::path("/elsewhere/autostart"));
}

TEST_F(AutostartTest, UnusableDirectoriesAreErrors) {
  const std::string bundle = "/home/u/Apps/vesk.app";
  // The autostart directory is a file: there is no list to read.
  testing::write_file(dir(), "not a directory");
  EXPECT_FALSE(is_autostart_enabled_for(bundle));
  auto enabled = enable_autostart(bundle);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(), "无法获取登录项列表");
  auto disabled = disable_autostart(bundle);
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error().message(), "无法获取登录项列表");

  // XDG_CONFIG_HOME is a file: no list yet, and none can be made.
  stdfs::remove(dir());
  testing::write_file(home_ / "plain", "x");
  ::setenv("XDG_CONFIG_HOME", (home_ / "plain").c_str(), 1);
  EXPECT_TRUE(disable_autostart(bundle));
  auto made = enable_autostart(bundle);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "添加登录项失败");
}

TEST(LegacyLaunchAgent, RemovedWhenPresent) {
  TempHome home;
  auto plist = home / "Library/LaunchAgents/vesk.plist";
  LogCapture logs;
  cleanup_legacy_launch_agent();  // nothing there
  EXPECT_TRUE(logs.lines().empty());

  testing::write_file(plist, "<plist/>");
  cleanup_legacy_launch_agent();
  EXPECT_FALSE(stdfs::exists(plist));
  EXPECT_EQ(logs.messages(),
            std::vector<std::string>{"tarn::core::autostart::macos: 已清理旧版 Launch Agent: " + plist.string()});
}

TEST(LegacyLaunchAgent, DanglingLinkCountsAsNothing) {
  TempHome home;
  auto plist = home / "Library/LaunchAgents/vesk.plist";
  stdfs::create_directories(plist.parent_path());
  stdfs::create_symlink(home / "missing", plist);
  LogCapture logs;
  cleanup_legacy_launch_agent();
  EXPECT_TRUE(stdfs::is_symlink(plist));
  EXPECT_TRUE(logs.lines().empty());
}

TEST(LegacyLaunchAgent, FailureIsOnlyLogged) {
  TempHome home;
  auto plist = home / "Library/LaunchAgents/vesk.plist";
  stdfs::create_directories(plist);  // a directory cannot be removed as a file
  LogCapture logs;
  cleanup_legacy_launch_agent();
  EXPECT_TRUE(stdfs::is_directory(plist));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].find(" WARN tarn::core::autostart::macos: 清理旧版 Launch Agent 失败: "),
            std::string::npos);
}

}  // namespace
}  // namespace vesk
