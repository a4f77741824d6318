// The real program under a private X display and session bus: "关于vesk" in the tray opens the
// About panel, drawn by the program's own event loop; a second click brings it forward.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/profiles_store.h"
#include "support/desktop.h"
#include "support/temp_home.h"
#include "support/tray_peer.h"

extern char** environ;

namespace vesk {
namespace {

using namespace std::chrono_literals;

class AboutEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
    ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
    ::setenv("VESK_LOG", "debug", 1);
    ASSERT_TRUE(save_config(Config{{testing::make_profile("a", "Anthropic Key", AuthChannel::AnthropicKey,
                                                          "sk-ant-api03-aaaaaaaaaaaaaaaa")},
                                   std::string("a")}));
    watcher_ = std::make_unique<testing::FakeWatcher>();
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  std::string log_text() { return testing::read_file(home_ / ".vesk" / "vesk.log"); }

  // The program is another process: its log is the one thing it tells us.
  std::size_t wait_for_log(const std::string& text, std::size_t count = 1, std::chrono::seconds within = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::size_t n = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string log = log_text();
      n = 0;
      for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
      if (n >= count) return n;
      std::this_thread::sleep_for(50ms);
    }
    return n;
  }

  testing::TempHome home_;
  testing::PrivateDisplay display_;
  testing::PrivateSessionBus bus_;
  std::unique_ptr<testing::FakeWatcher> watcher_;
  std::unique_ptr<testing::FakeHost> host_;
  pid_t pid_ = -1;
};

TEST_F(AboutEndToEnd, TheTraysAboutItemOpensThePanel) {
  char* argv[] = {const_cast<char*>(VESK_PROGRAM), nullptr};
  ASSERT_EQ(::posix_spawn(&pid_, VESK_PROGRAM, nullptr, nullptr, argv, environ), 0);
  auto service = watcher_->next_registration();
  ASSERT_TRUE(service) << "the program did not register its status item";
  host_ = std::make_unique<testing::FakeHost>(*service);
  const auto rows = testing::rows(host_->layout().second);
  std::int32_t about = -1;
  for (const auto& r : rows) {
    if (r.label == "关于vesk") about = r.id;
  }
  ASSERT_NE(about, -1);

  host_->click(about);
  ASSERT_EQ(wait_for_log("INFO tarn::platform::macos: 关于面板已创建并显示"), 1u) << log_text();
  EXPECT_NE(log_text().find("DEBUG tarn::platform::macos: 应用程序菜单已设置"), std::string::npos);
  // A few frames from the loop, then the picture of the whole display.
  std::this_thread::sleep_for(500ms);
  const auto dir = std::filesystem::path(VESK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  const std::string command =
      "import -display " + display_.display() + " -window root " + (dir / "tray_about_panel.png").string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;

  host_->click(about);
  EXPECT_EQ(wait_for_log("激活已存在的关于面板"), 1u) << log_text();
  EXPECT_EQ(wait_for_log("关于面板已创建并显示", 2, 1s), 1u) << "one panel only";
  EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();
}

}  // namespace
}  // namespace vesk
