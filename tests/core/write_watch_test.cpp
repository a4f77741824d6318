// The watch of a file's directory follows every link on the way to the file: a re-pointed link to
// the configuration directory (a dotfiles manager's) moves it to the directory the link now names.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/write_watch.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

namespace stdfs = std::filesystem;
using testing::TempHome;
using testing::write_file;

TEST(WriteWatch, ARePointedDirectoryLinkMovesTheWatch) {
  TempHome home;
  const stdfs::path first = home / "dotfiles" / "first";
  const stdfs::path second = home / "dotfiles" / "second";
  write_file(first / "profiles.toml", "profiles = []\n");
  write_file(second / "profiles.toml", "profiles = []\n");
  const stdfs::path link = home / ".vesk";
  stdfs::create_directory_symlink(first, link);

  fs::WriteWatch watch(link / "profiles.toml");
  watch.take_events();
  ASSERT_TRUE(watch.watching());
  const fs::WatchMark at_first = watch.mark();
  write_file(first / "profiles.toml", "profiles = [] # 1\n");
  watch.take_events();
  EXPECT_GT(watch.mark().changes, at_first.changes) << "the first directory is watched";

  stdfs::create_directory_symlink(second, home / "relink");
  stdfs::rename(home / "relink", link);
  watch.take_events();
  const fs::WatchMark moved = watch.mark();
  EXPECT_NE(moved.epoch, at_first.epoch) << "a new stretch of events where the link leads now";
  write_file(first / "profiles.toml", "profiles = [] # 2\n");
  watch.take_events();
  EXPECT_EQ(watch.mark(), moved) << "the directory the link left is no longer watched";
  write_file(second / "profiles.toml", "profiles = [] # 3\n");
  watch.take_events();
  EXPECT_GT(watch.mark().changes, moved.changes) << "the directory the link names is";
}

}  // namespace
}  // namespace vesk
