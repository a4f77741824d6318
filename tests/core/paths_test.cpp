#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>

#include "core/fs.h"
#include "core/log_file.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

TEST(ConfigDir, DotVeskWinsEvenAsAFile) {
  TempHome home;
  write_file(home / ".vesk", "not a directory");
  ::setenv("XDG_CONFIG_HOME", "/tmp/x", 1);
  LogCapture logs;
  EXPECT_EQ(*config_dir(), home / ".vesk");
  EXPECT_EQ(*profiles_toml_path(), home / ".vesk" / "profiles.toml");
  EXPECT_FALSE(logs.contains("XDG_CONFIG_HOME"));
}

TEST(ConfigDir, XdgConfigHomeIsUsedAndLoggedOnce) {
  TempHome home;
  ::setenv("XDG_CONFIG_HOME", "/tmp/x", 1);
  LogCapture logs;
  EXPECT_EQ(*config_dir(), std::filesystem::path("/tmp/x/vesk"));
  std::filesystem::create_directories(home / ".vesk");  // created later: the choice is cached
  EXPECT_EQ(*config_dir(), std::filesystem::path("/tmp/x/vesk"));
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"tarn::core::config: 使用 XDG_CONFIG_HOME: /tmp/x/vesk"});
  EXPECT_EQ(log_dir(), home / ".vesk") << "the log directory is computed anew";
}

TEST(ConfigDir, EmptyRelativeOrInvalidXdgCountsAsUnset) {
  TempHome home;
  for (const char* value : {"", "relative/dir", "/tmp/\xff"}) {
    ::setenv("XDG_CONFIG_HOME", value, 1);
    EXPECT_EQ(log_dir(), home / ".vesk") << value;
  }
  ::setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(*config_dir(), home / ".vesk");
}

TEST(HomeDir, EmptyHomeFallsBackToUserDatabase) {
  TempHome temp;  // puts HOME back afterwards
  ::setenv("HOME", "", 1);
  reset_path_caches_for_testing();
  auto home = home_dir();
  ASSERT_TRUE(home) << "the test user has a database entry";
  EXPECT_FALSE(home->empty());
  EXPECT_EQ(*config_dir(), *home / ".vesk");
}

TEST(Probe, OnlyMissingCountsAsAbsent) {
  TempHome home;
  write_file(home / "file", "x");
  EXPECT_EQ(*fs::probe(home / "file"), fs::Presence::Present);
  EXPECT_EQ(*fs::probe(home / "nothing"), fs::Presence::Absent);
  EXPECT_EQ(*fs::probe(home / "file" / "below"), fs::Presence::Absent) << "not a directory on the way";
  std::filesystem::create_symlink(home / "nothing", home / "dangling");
  EXPECT_EQ(*fs::probe(home / "dangling"), fs::Presence::Absent);
  // A loop of links cannot be resolved: that is an error, not a missing file.
  std::filesystem::create_symlink(home / "loop2", home / "loop1");
  std::filesystem::create_symlink(home / "loop1", home / "loop2");
  EXPECT_FALSE(fs::probe(home / "loop1"));
}

TEST(ConfigStore, UnreadableStatusIsAReadErrorNotAFirstRun) {
  TempHome home;
  std::filesystem::create_directories(home / ".vesk");
  std::filesystem::create_symlink(home / ".vesk" / "b", home / ".vesk" / "profiles.toml");
  std::filesystem::create_symlink(home / ".vesk" / "profiles.toml", home / ".vesk" / "b");
  write_file(home / ".vesk" / "profiles.json", "{}");
  auto loaded = load_config();
  ASSERT_FALSE(loaded) << "neither a first run nor the JSON fallback";
  EXPECT_EQ(loaded.error().message(), "读取 profiles.toml 失败: 符号链接形成循环: " +
                                          (home / ".vesk" / "profiles.toml").string() + ": " + std::strerror(ELOOP));
}

}  // namespace
}  // namespace vesk
