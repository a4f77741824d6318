// The real program among odd files: a FIFO where its lock should be, a FIFO among the autostart
// entries the About panel reads, and the download directories a killed run left in the
// temporary directory. Each start still registers its status item and switches from the tray.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/profiles_store.h"
#include "support/program.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::make_profile;

constexpr const char* KEY_A = "sk-ant-api03-aaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* TOKEN_B = "glm-token-bbbbbbbbbbbbbbbbbbbbbbbb";

class OddFilesEndToEnd : public testing::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(save_config(Config{{make_profile("a", "Anthropic Key", AuthChannel::AnthropicKey, KEY_A),
                                    make_profile("b", "智谱 GLM", AuthChannel::Glm, TOKEN_B)},
                                   std::string("a")}));
  }

  static void make_fifo(const stdfs::path& path) {
    stdfs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  }

  // A download directory as a run killed after storing its image leaves it.
  stdfs::path leftover_download(const std::string& name) {
    const auto dir = tmp_dir() / name;
    stdfs::create_directory(dir);
    stdfs::permissions(dir, stdfs::perms::owner_all);
    testing::write_file(dir / "vesk_update_0.4.0.dmg", "image bytes");
    return dir;
  }

  // Clicks the second profile and waits until the menu marks it and its token is in Claude Code's
  // settings.
  void switch_to_the_second_profile() {
    host_->click(menu()[1].id);
    const auto rows = wait_for_menu([](const auto& r) { return r[1].toggle_state == 1; });
    EXPECT_EQ(rows[1].toggle_state, 1) << log_text();
    EXPECT_NE(testing::read_file(home_ / ".claude" / "settings.json").find(TOKEN_B), std::string::npos);
  }
};

TEST_F(OddFilesEndToEnd, AFifoAtTheLockIsAWarningAndTheStartGoesOn) {
  const auto lock = home_ / ".vesk" / "vesk.lock";
  make_fifo(lock);
  const auto leftover = leftover_download("vesk_update_Ab3dE9");

  start_program();
  ASSERT_TRUE(host_) << log_text();
  EXPECT_EQ(log_count(" WARN vesk: 无法获取单实例锁，继续启动: 打开锁文件失败: " + lock.string() + "\n"), 1u)
      << log_text();
  switch_to_the_second_profile();
  EXPECT_EQ(stdfs::symlink_status(lock).type(), stdfs::file_type::fifo) << "the FIFO stays as it was";
  EXPECT_TRUE(stdfs::exists(leftover / "vesk_update_0.4.0.dmg"))
      << "without the lock another vesk may be downloading: nothing is cleaned";
}

TEST_F(OddFilesEndToEnd, AFifoAmongTheAutostartEntriesLeavesTheAboutPanelAndTheTrayAnswering) {
  make_fifo(home_ / ".config" / "autostart" / "a.desktop");
  start_program();
  ASSERT_TRUE(host_) << log_text();
  const std::int32_t about = menu_id("关于vesk");
  ASSERT_NE(about, -1);

  host_->click(about);
  ASSERT_TRUE(wait_for_log("INFO tarn::platform::macos: 关于面板已创建并显示")) << log_text();
  switch_to_the_second_profile();
}

TEST_F(OddFilesEndToEnd, AStartRemovesTheDownloadsAKilledRunLeftAndNothingElse) {
  const auto leftover = leftover_download("vesk_update_Ab3dE9");
  const auto script_dir = tmp_dir() / "vesk_update_Sc1ipt";
  stdfs::create_directory(script_dir);
  testing::write_file(script_dir / "vesk_update.sh", "#!/bin/bash\n");
  const auto foreign = tmp_dir() / "someone_else";
  testing::write_file(foreign / "vesk_update_0.4.0.dmg", "not ours");

  start_program();
  ASSERT_TRUE(host_) << log_text();
  EXPECT_FALSE(stdfs::exists(leftover)) << "the killed run's download is gone";
  EXPECT_TRUE(stdfs::exists(script_dir / "vesk_update.sh")) << "a replacement script's directory stays";
  EXPECT_TRUE(stdfs::exists(foreign / "vesk_update_0.4.0.dmg"));
  switch_to_the_second_profile();
}

}  // namespace
}  // namespace vesk
