// The real program under a private X display and session bus, with a temporary HOME: the test
// plays the tray's watcher and host, reads the menu, clicks it and watches the files change.
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/claude.h"
#include "core/profiles_store.h"
#include "support/temp_home.h"
#include "support/desktop.h"
#include "support/program.h"
#include "support/tray_peer.h"

extern char** environ;

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::wait_exit;
using testing::write_file;

constexpr const char* KEY_A = "sk-ant-api03-aaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* TOKEN_B = "glm-token-bbbbbbbbbbbbbbbbbbbbbbbb";
constexpr const char* TOKEN_C = "mm-token-cccccccccccccccccccccccc";

Profile profile(std::string id, std::string name, AuthChannel channel, std::string credential) {
  return testing::make_profile(std::move(id), std::move(name), channel, std::move(credential));
}

Config three_profiles() {
  return Config{{profile("a", "Anthropic Key", AuthChannel::AnthropicKey, KEY_A),
                 profile("b", "智谱 GLM", AuthChannel::Glm, TOKEN_B),
                 profile("c", "MiniMax", AuthChannel::Minimax, TOKEN_C)},
                std::string("a")};
}

std::string settings_for_env(const std::string& token, const std::string& base) {
  return "{\n  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"" + token + "\",\n    \"ANTHROPIC_BASE_URL\": \"" + base +
         "\"\n  },\n  \"theme\": \"dark\"\n}";
}

class TrayEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
    ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
    ::setenv("VESK_LOG", "debug", 1);
    ASSERT_TRUE(save_config(three_profiles()));
    write_file(home_ / ".claude" / "settings.json", settings_for_env(TOKEN_B, "https://open.bigmodel.cn/api/anthropic"));
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait_exit(pid_, 5s);
    }
  }

  void spawn_program() {
    char* argv[] = {const_cast<char*>(VESK_PROGRAM), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, VESK_PROGRAM, nullptr, nullptr, argv, environ), 0);
  }

  // The program on a bus whose tray is up: it registers, and the test plays the tray's host.
  void start_program() {
    watcher_ = std::make_unique<testing::FakeWatcher>();
    spawn_program();
    auto service = watcher_->next_registration();
    ASSERT_TRUE(service) << "the program did not register its status item";
    host_ = std::make_unique<testing::FakeHost>(*service);
  }

  std::vector<testing::MenuRow> menu() { return testing::rows(host_->layout().second); }

  // Reads the menu until it satisfies `ready`, woken by each LayoutUpdated; the last menu read.
  template <class Pred>
  std::vector<testing::MenuRow> wait_for_menu(Pred ready) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto rows = menu();
    while (!ready(rows) && std::chrono::steady_clock::now() < deadline) {
      host_->next_layout_update(1s);
      rows = menu();
    }
    return rows;
  }

  // File times tick coarsely: an outside edit right after the program's own write could carry the
  // same time. Push it clearly past, as a later edit by a person would be.
  static void mark_edited(const std::filesystem::path& file) {
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + 2s);
  }

  // Wakes the program as a host opening the menu does.
  void open_menu() { host_->about_to_show(0); }

  std::string log_text() { return read_file(home_ / ".vesk" / "vesk.log"); }

  // Waits until the program's log holds the text (the program is another process: its log is
  // the one thing it tells us).
  bool wait_for_log(const std::string& text, std::chrono::seconds within = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log_text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The whole private display as a PNG under the build directory, for a person to look at.
  void screenshot(const std::string& name) {
    const auto dir = std::filesystem::path(VESK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    const std::string command = "import -display " + display_.display() + " -window root " + (dir / name).string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  testing::TempHome home_;
  testing::PrivateDisplay display_;
  testing::PrivateSessionBus bus_;
  std::unique_ptr<testing::FakeWatcher> watcher_;
  std::unique_ptr<testing::FakeHost> host_;
  pid_t pid_ = -1;
};

TEST_F(TrayEndToEnd, MenuSwitchOutsideChangesAndQuit) {
  start_program();
  ASSERT_TRUE(host_);

  auto rows = menu();
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0].label, "Anthropic Key");
  EXPECT_EQ(rows[1].label, "智谱 GLM");
  EXPECT_EQ(rows[2].label, "MiniMax");
  EXPECT_EQ(rows[0].toggle_state, 0);
  EXPECT_EQ(rows[1].toggle_state, 1) << "settings.json matches the second profile";
  EXPECT_EQ(rows[2].toggle_state, 0);
  EXPECT_EQ(rows[3].type, "separator");
  EXPECT_EQ(rows[4].label, "配置...");
  EXPECT_EQ(rows[5].label, "测试");
  EXPECT_TRUE(rows[5].enabled) << "the active profile has a key";
  EXPECT_EQ(rows[7].label, "关于vesk");

  // A click on the first profile writes it into Claude Code's settings and saves it as active.
  host_->click(rows[0].id);
  rows = wait_for_menu([](const auto& r) { return r[0].toggle_state == 1; });
  const std::string settings = read_file(home_ / ".claude" / "settings.json");
  EXPECT_NE(settings.find(std::string("\"ANTHROPIC_API_KEY\": \"") + KEY_A + "\""), std::string::npos) << settings;
  EXPECT_EQ(settings.find("ANTHROPIC_AUTH_TOKEN"), std::string::npos);
  EXPECT_NE(settings.find("\"theme\": \"dark\""), std::string::npos) << "foreign keys are kept";
  EXPECT_NE(read_file(home_ / ".vesk" / "profiles.toml").find("active = \"a\""), std::string::npos);
  EXPECT_EQ(rows[0].toggle_state, 1);
  EXPECT_EQ(rows[1].toggle_state, 0);

  // profiles.toml edited from outside: the menu follows at the next pass.
  Config edited = three_profiles();
  edited.profiles[2].name = "MiniMax 国际版";
  edited.profiles.push_back(profile("d", "新的档案", AuthChannel::Custom, "relay-key"));
  ASSERT_TRUE(save_config(edited));
  mark_edited(home_ / ".vesk" / "profiles.toml");
  open_menu();
  rows = wait_for_menu([](const auto& r) { return r.size() == 10u; });
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[2].label, "MiniMax 国际版");
  EXPECT_EQ(rows[3].label, "新的档案");

  // settings.json rewritten to match the third profile: the check mark moves.
  write_file(home_ / ".claude" / "settings.json", settings_for_env(TOKEN_C, "https://api.minimaxi.com/anthropic"));
  mark_edited(home_ / ".claude" / "settings.json");
  open_menu();
  rows = wait_for_menu([](const auto& r) { return r[2].toggle_state == 1; });
  EXPECT_EQ(rows[0].toggle_state, 0);
  EXPECT_EQ(rows[2].toggle_state, 1);

  // "退出" ends the process with status 0.
  host_->click(rows.back().id);
  auto status = wait_exit(pid_, 10s);
  ASSERT_TRUE(status) << "the program did not quit";
  EXPECT_EQ(*status, 0);
  pid_ = -1;

  const std::string log = log_text();
  for (const char* line : {" INFO vesk: vesk v0.3.16 启动中...", " INFO vesk: 已加载 3 个配置档案",
                           " INFO tarn::ui: 应用已启动，托盘图标已就绪",
                           " INFO tarn::ui::native_tray: 托盘菜单已更新，共 3 个配置档案",
                           " INFO tarn::core::claude: 写入 Claude 配置: Anthropic Key (Claude(API Key))",
                           " INFO tarn::ui: 检测到 profiles.toml 变化，重新加载配置",
                           " INFO tarn::ui::native_tray: 托盘菜单已更新，共 4 个配置档案"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  for (const char* secret : {KEY_A, TOKEN_B, TOKEN_C}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(TrayEndToEnd, WithoutATrayItWarnsAndRegistersOnceOneAppears) {
  spawn_program();
  ASSERT_TRUE(wait_for_log(" WARN tarn::platform::macos: 未找到系统托盘（StatusNotifierWatcher），托盘出现后图标会自动显示"))
      << log_text();
  watcher_ = std::make_unique<testing::FakeWatcher>();
  auto service = watcher_->next_registration();
  ASSERT_TRUE(service) << "no registration once the tray appeared\n" << log_text();
  testing::FakeHost host(*service);
  EXPECT_EQ(testing::rows(host.layout().second).size(), 9u) << "the menu is served";
}

// Every file under HOME but the log, with its bytes and modification time.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files_but_the_log(
    const std::filesystem::path& home) {
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
    if (!e.is_regular_file() || e.path().filename() == "vesk.log") continue;
    out[e.path().string()] = {read_file(e.path()), e.last_write_time()};
  }
  return out;
}

TEST_F(TrayEndToEnd, ASecondStartExitsAndTheFirstKeepsSwitching) {
  // Start-up without the onboarding flag: the first start writes ~/.claude.json, a second one
  // must not get that far.
  start_program();
  ASSERT_TRUE(host_);
  const auto before = files_but_the_log(home_.path());
  ASSERT_TRUE(before.count((home_ / ".claude.json").string())) << "the first start set the onboarding flag";

  pid_t second = -1;
  char* argv[] = {const_cast<char*>(VESK_PROGRAM), nullptr};
  ASSERT_EQ(::posix_spawn(&second, VESK_PROGRAM, nullptr, nullptr, argv, environ), 0);
  const auto status = wait_exit(second, 30s);
  ASSERT_TRUE(status) << "the second start did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(files_but_the_log(home_.path()), before) << "no file's bytes or time changed";
  const std::string log = log_text();
  EXPECT_NE(log.find(" INFO vesk: vesk 已在运行，本次启动退出\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("配置目录:"), log.rfind("配置目录:")) << "the second start stopped before its configuration";

  // The first still switches from the tray.
  host_->click(menu()[0].id);
  auto rows = wait_for_menu([](const auto& r) { return r[0].toggle_state == 1; });
  EXPECT_EQ(rows[0].toggle_state, 1);
  EXPECT_NE(read_file(home_ / ".claude" / "settings.json").find(KEY_A), std::string::npos);

  // Killed, the first leaves no lock behind: the next start runs.
  ::kill(pid_, SIGKILL);
  ASSERT_TRUE(wait_exit(pid_, 10s));
  pid_ = -1;
  host_.reset();
  watcher_.reset();
  start_program();
  EXPECT_TRUE(host_) << "a start after a killed one registers its status item";
}

class WindowFromTray : public TrayEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowFromTray, ConfigItemOpensTheWindowInTheDesktopsAppearance) {
  const bool dark = GetParam();
  testing::FakePortal portal(dark ? 1 : 0);
  start_program();
  ASSERT_TRUE(host_);
  auto rows = menu();
  host_->click(rows[4].id);  // "配置..."
  ASSERT_TRUE(wait_for_log("完整字体加载完成")) << log_text();
  EXPECT_EQ(log_text().find("创建配置窗口失败"), std::string::npos);
  // A few frames after the fonts arrived, so that the picture shows them.
  std::this_thread::sleep_for(700ms);
  screenshot(dark ? "tray_window_dark.png" : "tray_window_light.png");

  // A second request only brings the window to the front: no second font thread.
  host_->click(rows[4].id);
  host_->about_to_show(0);
  wait_for_menu([](const auto&) { return true; });
  std::this_thread::sleep_for(300ms);
  const std::string log = log_text();
  EXPECT_EQ(log.find("完整字体加载完成"), log.rfind("完整字体加载完成"));
}

INSTANTIATE_TEST_SUITE_P(Appearance, WindowFromTray, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace vesk
