// The shell's logic on a real status item over a private session bus, without running the loop:
// the menu model, click routing, the tray switch, the tray test's rules and the refresh checks.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/claude.h"
#include "core/fs.h"
#include "core/profiles_store.h"
#include "core/stored_config.h"
#include "platform/alert.h"
#include "platform/main_queue.h"
#include "support/desktop.h"
#include "support/recorded_alerts.h"
#include "support/temp_home.h"
#include "support/threads.h"
#include "ui/app.h"
#include "ui/poll_cadence.h"
#include "ui/update_flow.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

using testing::make_profile;

using testing::RecordingPresenter;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    alerts_ = std::make_shared<RecordingPresenter>();
    platform::set_alert_presenter(alerts_);
  }
  // What a test leaves on the main queue (a menu to publish, an update notice) runs here, while the
  // recording alerts are still in place, instead of staying queued when the process ends.
  void TearDown() override { platform::main_queue::run_pending(); }

  LoadedConfig config_of(std::vector<Profile> profiles, std::optional<std::string> active) {
    return LoadedConfig{std::move(profiles), std::move(active), false};
  }

  std::unique_ptr<App> make_app(LoadedConfig config) {
    auto tray = create_tray(config);
    EXPECT_TRUE(tray) << (tray ? "" : tray.error().message());
    if (!tray) return nullptr;
    return std::make_unique<App>(std::move(*tray), std::move(config));
  }

  static std::vector<std::string> titles(const App& app) {
    std::vector<std::string> out;
    for (const auto& item : app.tray.menu->items()) out.push_back(item->is_separator() ? "---" : item->title());
    return out;
  }

  testing::TempHome home_;
  testing::PrivateSessionBus bus_;
  std::shared_ptr<RecordingPresenter> alerts_;
};

TEST_F(ShellTest, EmptyMenuHasTheFixedItemsAndADisabledTest) {
  auto app = make_app(config_of({}, std::nullopt));
  ASSERT_TRUE(app);
  EXPECT_EQ(titles(*app), (std::vector<std::string>{"---", "配置...", "测试", "---", "关于vesk", "退出"}));
  EXPECT_FALSE(app->tray.test_item->enabled());
  EXPECT_TRUE(tray_profile_ids(app->tray).empty());
}

TEST_F(ShellTest, MenuCutsNamesMarksTheMatchedProfileAndEnablesTestByActive) {
  std::string long_name;
  for (int i = 0; i < 30; ++i) long_name += "档";
  LoadedConfig config = config_of({make_profile("a", long_name, AuthChannel::AnthropicKey, "sk-ant-x"),
                                   make_profile("b", "Sub", AuthChannel::AnthropicSubscription, "")},
                                  std::string("a"));
  auto app = make_app(config);
  ASSERT_TRUE(app);
  const auto& items = app->tray.menu->items();
  EXPECT_EQ(items[0]->title(), long_name.substr(0, 30) + "...");
  EXPECT_EQ(items[0]->tag(), 2000);
  EXPECT_EQ(items[1]->tag(), 2001);
  // No settings file: the subscription profile is the one in effect.
  EXPECT_FALSE(items[0]->state_on());
  EXPECT_TRUE(items[1]->state_on());
  EXPECT_EQ(app->tray.detected_active_id, std::optional<std::string>("b"));
  EXPECT_TRUE(app->tray.test_item->enabled()) << "follows `active`, not the matched profile";
  EXPECT_EQ(tray_profile_ids(app->tray), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ShellTest, ClicksBecomeCommands) {
  auto app = make_app(config_of({make_profile("a", "A", AuthChannel::Glm, "k")}, std::nullopt));
  ASSERT_TRUE(app);
  auto click = [&](int tag) {
    app->tray.menu->item_with_tag(tag)->perform_action();
    return app->tray.command_rx.try_recv();
  };
  EXPECT_TRUE(std::holds_alternative<tray_command::OpenConfig>(*click(1001)));
  EXPECT_TRUE(std::holds_alternative<tray_command::TestActive>(*click(1002)));
  EXPECT_TRUE(std::holds_alternative<tray_command::Quit>(*click(1004)));
  auto s = click(2000);
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<tray_command::SwitchProfile>(*s).id, "a");
  EXPECT_TRUE(click(1003).empty()) << "About opens its panel and sends nothing";

  auto stray = make_tray_menu_item(app->tray.handler, "x", 2005);
  stray->perform_action();
  EXPECT_TRUE(app->tray.command_rx.try_recv().empty()) << "an item that stands for no profile is ignored";
}

// An item is the host's name for what it shows: a rebuild puts the same items back, so that a
// click on a layout the host read before it still names the item it showed.
TEST_F(ShellTest, ARebuildKeepsEveryItemsIdAndAProfileItemSwitchesToItsProfileWhereverItStands) {
  const Profile a = make_profile("a", "A", AuthChannel::Glm, "k1");
  const Profile b = make_profile("b", "B", AuthChannel::Glm, "k2");
  auto app = make_app(config_of({a, b}, std::string("a")));
  ASSERT_TRUE(app);
  auto ids = [&] {
    std::map<std::string, std::int32_t> out;
    for (const auto& item : app->tray.menu->items()) {
      if (!item->is_separator()) out[item->title()] = item->id();
    }
    return out;
  };
  const auto first = ids();
  const std::shared_ptr<platform::MenuItem> b_item = app->tray.menu->items()[1];

  // B moves to the top and is renamed, A leaves the list, C comes in.
  Profile renamed = b;
  renamed.name = "B 改名";
  rebuild_tray_menu(app->tray, config_of({renamed, make_profile("c", "C", AuthChannel::Glm, "k3")}, "b"));
  const auto second = ids();
  EXPECT_EQ(second.at("B 改名"), first.at("B"));
  for (const char* fixed : {"配置...", "测试", "关于vesk", "退出"})
    EXPECT_EQ(second.at(fixed), first.at(fixed)) << fixed;
  EXPECT_EQ(app->tray.menu->items()[0], b_item);
  EXPECT_EQ(b_item->tag(), 2000);
  b_item->perform_action();
  auto sent = app->tray.command_rx.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(std::get<tray_command::SwitchProfile>(*sent).id, "b");

  // A back in the list: the id it had.
  rebuild_tray_menu(app->tray, config_of({a, renamed}, "b"));
  EXPECT_EQ(ids().at("A"), first.at("A"));
}

TEST_F(ShellTest, TraySwitchWritesSettingsSavesAndIgnoresVanishedIds) {
  auto app = make_app(config_of({make_profile("a", "A", AuthChannel::AnthropicKey, "sk-ant-key"),
                                 make_profile("b", "B", AuthChannel::Glm, "glm-key")},
                                std::string("a")));
  ASSERT_TRUE(app);
  LogCapture logs("info");
  app->switch_profile_from_tray("b");
  EXPECT_NE(read_file(home_ / ".claude" / "settings.json").find("\"ANTHROPIC_AUTH_TOKEN\": \"glm-key\""),
            std::string::npos);
  EXPECT_NE(read_file(home_ / ".vesk" / "profiles.toml").find("active = \"b\""), std::string::npos);
  EXPECT_EQ(app->tray.detected_active_id, std::optional<std::string>("b"));

  // The copy knows the version it saved: the next check has nothing to reload.
  app->check_config_file();
  EXPECT_FALSE(logs.contains("检测到 profiles.toml 变化，重新加载配置"));
  EXPECT_EQ(app->config.held.file, config_file_identity());

  const std::string before = read_file(home_ / ".claude" / "settings.json");
  app->switch_profile_from_tray("gone");
  EXPECT_EQ(read_file(home_ / ".claude" / "settings.json"), before);
  EXPECT_EQ(app->config.active, std::optional<std::string>("b"));
}

// A dotfiles set-up: both files the switch replaces are links. Links planted at names a writer's
// temporary might have (the plain ".tmp" sibling, the program's own pattern) point at a file
// that must never change.
TEST_F(ShellTest, ATraySwitchWritesThroughLinkedFilesAndLeavesPlantedLinksAlone) {
  namespace stdfs = std::filesystem;
  const auto dotfiles = home_ / "dotfiles";
  write_file(dotfiles / "claude-settings.json", R"({"theme":"dark"})");
  ASSERT_TRUE(save_config(Config{{make_profile("a", "A", AuthChannel::AnthropicKey, "sk-ant-key"),
                                  make_profile("b", "B", AuthChannel::Glm, "glm-key")},
                                 std::string("a")}));
  stdfs::rename(home_ / ".vesk" / "profiles.toml", dotfiles / "profiles.toml");
  stdfs::create_directories(home_ / ".claude");
  const stdfs::path settings_link = "../dotfiles/claude-settings.json";
  stdfs::create_symlink(settings_link, home_ / ".claude" / "settings.json");
  stdfs::create_symlink(dotfiles / "profiles.toml", home_ / ".vesk" / "profiles.toml");
  write_file(home_ / "victim", "untouched");
  const std::string planted[] = {".claude/settings.tmp", ".vesk/profiles.tmp",
                                 ".claude/" + fs::temporary_name("settings.json", ::getpid(), 0)};
  for (const auto& name : planted) stdfs::create_symlink(home_ / "victim", home_ / name);
  const auto claude_dir = testing::entry_names(home_ / ".claude");
  const auto vesk_dir = testing::entry_names(home_ / ".vesk");

  auto loaded = load_config();
  ASSERT_TRUE(loaded);
  auto app = make_app(std::move(*loaded));
  ASSERT_TRUE(app);
  app->switch_profile_from_tray("b");

  ASSERT_TRUE(stdfs::is_symlink(home_ / ".claude" / "settings.json"));
  EXPECT_EQ(stdfs::read_symlink(home_ / ".claude" / "settings.json"), settings_link);
  ASSERT_TRUE(stdfs::is_symlink(home_ / ".vesk" / "profiles.toml"));
  const std::string settings = read_file(dotfiles / "claude-settings.json");
  EXPECT_NE(settings.find("\"ANTHROPIC_AUTH_TOKEN\": \"glm-key\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"theme\": \"dark\""), std::string::npos) << settings;
  EXPECT_NE(read_file(dotfiles / "profiles.toml").find("active = \"b\""), std::string::npos);
  EXPECT_EQ(app->tray.detected_active_id, std::optional<std::string>("b"));
  EXPECT_EQ(read_file(home_ / "victim"), "untouched");
  for (const auto& name : planted) EXPECT_TRUE(stdfs::is_symlink(home_ / name)) << name;
  EXPECT_EQ(testing::entry_names(home_ / ".claude"), claude_dir);
  EXPECT_EQ(testing::entry_names(home_ / ".vesk"), vesk_dir);
  EXPECT_EQ(testing::entry_names(dotfiles), (std::set<std::string>{"claude-settings.json", "profiles.toml"}));
}

TEST_F(ShellTest, TrayTestPreconditionsAndDuplicates) {
  auto app = make_app(config_of({make_profile("s", "Sub", AuthChannel::AnthropicSubscription, "")}, std::nullopt));
  ASSERT_TRUE(app);
  app->start_tray_test();
  ASSERT_EQ(alerts_->shown.size(), 1u);
  EXPECT_EQ(alerts_->shown[0].title, "订阅模式");
  EXPECT_EQ(alerts_->shown[0].style, platform::AlertStyle::Informational);
  EXPECT_EQ(app->tray.test_item->title(), "测试");
  EXPECT_FALSE(app->tray_test_rx);

  write_file(home_ / ".claude" / "settings.json", R"({"env": {"ANTHROPIC_API_KEY": "nobody"}})");
  app->start_tray_test();
  ASSERT_EQ(alerts_->shown.size(), 2u);
  EXPECT_EQ(alerts_->shown[1].title, "无活动配置");
  EXPECT_EQ(alerts_->shown[1].message, "请先选择或创建一个配置档案");
  EXPECT_EQ(alerts_->shown[1].style, platform::AlertStyle::Warning);
}

TEST_F(ShellTest, ATrayTestRunsAndItsReportIsShown) {
  // A Custom profile on a port nobody listens on: the test fails fast with a network error.
  Profile p = make_profile("c", "Relay", AuthChannel::Custom, "relay-key");
  p.base_url = "http://127.0.0.1:9";
  auto app = make_app(config_of({p}, std::string("c")));
  ASSERT_TRUE(app);
  app->switch_profile_from_tray("c");
  LogCapture logs("debug");
  app->start_tray_test();
  ASSERT_TRUE(app->tray_test_rx);
  EXPECT_EQ(app->tray.test_item->title(), "测试中...");
  EXPECT_FALSE(app->tray.test_item->enabled());
  app->start_tray_test();
  EXPECT_TRUE(logs.contains("测试已在进行中，忽略重复请求"));

  ASSERT_TRUE(app->tray_test_rx->wait_for(30s));
  app->poll_tray_test_result();
  EXPECT_FALSE(app->tray_test_rx);
  EXPECT_EQ(app->tray.test_item->title(), "测试");
  EXPECT_TRUE(app->tray.test_item->enabled());
  EXPECT_TRUE(logs.contains("托盘测试完成: c"));
  ASSERT_EQ(alerts_->shown.size(), 1u);
  EXPECT_EQ(alerts_->shown[0].title, "Relay 配置需要修复");
  EXPECT_EQ(app->config.profiles[0].test_status, TestStatus::Fail);
}

TEST_F(ShellTest, ATrayTestResultForAProfileGoneFromTheFileRecordsNothingAndShowsItsReport) {
  const Profile a = make_profile("a", "A", AuthChannel::Glm, "k1");
  auto app = make_app(config_of({a, make_profile("b", "B", AuthChannel::Glm, "k2")}, std::string("a")));
  ASSERT_TRUE(app);
  app->switch_profile_from_tray("a");
  // "b" is tested from the tray while another program removes it from the file.
  ASSERT_TRUE(save_config(Config{{a}, std::string("a")}));
  const std::string before = read_file(home_ / ".vesk" / "profiles.toml");
  auto [sender, receiver] = oneshot<DiagnosisReport>();
  app->tray_test_rx = std::move(receiver);
  DiagnosisReport report;
  report.profile_id = "b";
  report.profile_name = "B";
  report.overall = CheckStatus::Pass;
  sender.send(report);
  LogCapture logs("info");
  app->poll_tray_test_result();
  EXPECT_EQ(read_file(home_ / ".vesk" / "profiles.toml"), before) << "the other program's version, untouched";
  EXPECT_FALSE(logs.contains("配置已保存")) << logs.joined();
  EXPECT_EQ(app->config.config(), (Config{{a}, std::string("a")}));
  ASSERT_EQ(alerts_->shown.size(), 1u) << "the report is shown all the same";
  EXPECT_EQ(alerts_->shown[0].title, "B 配置可用");
}

TEST_F(ShellTest, ADisconnectedTestEndsTheTrayTest) {
  auto app = make_app(config_of({make_profile("a", "A", AuthChannel::Glm, "k")}, std::string("a")));
  ASSERT_TRUE(app);
  auto [sender, receiver] = oneshot<DiagnosisReport>();
  app->tray_test_rx = std::move(receiver);
  app->tray.test_item->set_title("测试中...");
  app->tray.test_item->set_enabled(false);
  { auto dropped = std::move(sender); }
  LogCapture logs;
  app->poll_tray_test_result();
  EXPECT_FALSE(app->tray_test_rx);
  EXPECT_EQ(app->tray.test_item->title(), "测试");
  EXPECT_TRUE(app->tray.test_item->enabled());
  EXPECT_EQ(logs.count(" WARN tarn::ui: "), 1u);
}

TEST_F(ShellTest, ThreadsThatCannotStartGiveTheTestItemAndTheUpdateCheckBack) {
  Profile p = make_profile("c", "Relay", AuthChannel::Custom, "relay-key");
  p.base_url = "http://127.0.0.1:9";
  auto app = make_app(config_of({p}, std::string("c")));
  ASSERT_TRUE(app);
  app->switch_profile_from_tray("c");
  LogCapture logs;
  CHECK_IN_PROGRESS.store(false);
  {
    testing::ThreadsCannotStart refused;
    ASSERT_TRUE(refused.ok());
    app->start_tray_test();
    app->start_update_check();
  }
  EXPECT_FALSE(CHECK_IN_PROGRESS.load()) << "a later check may start";
  EXPECT_TRUE(logs.contains("ERROR tarn::platform::macos: 无法启动更新检查线程: Resource temporarily unavailable"));

  app->poll_tray_test_result();
  EXPECT_FALSE(app->tray_test_rx);
  EXPECT_EQ(app->tray.test_item->title(), "测试");
  EXPECT_TRUE(app->tray.test_item->enabled());
  ASSERT_EQ(alerts_->shown.size(), 1u) << "the report names the reason";
  EXPECT_NE(alerts_->shown[0].message.find("无法启动诊断线程: Resource temporarily unavailable"), std::string::npos)
      << alerts_->shown[0].message;
}

TEST_F(ShellTest, AReportIsStoredSavedAndShown) {
  auto app = make_app(config_of({make_profile("a", "A", AuthChannel::Glm, "k")}, std::string("a")));
  ASSERT_TRUE(app);
  auto [sender, receiver] = oneshot<DiagnosisReport>();
  app->tray_test_rx = std::move(receiver);
  DiagnosisReport report;
  report.profile_id = "a";
  report.profile_name = "A";
  report.overall = CheckStatus::Fail;
  report.config_hash = "feedfacefeedface";
  report.checks = {{"未完成", "初次引导", CheckStatus::Pass}};
  ASSERT_TRUE(sender.send(report));
  app->poll_tray_test_result();
  EXPECT_FALSE(app->tray_test_rx);
  EXPECT_EQ(app->config.profiles[0].test_status, TestStatus::Fail);
  EXPECT_EQ(app->config.profiles[0].config_hash, std::optional<std::string>("feedfacefeedface"));
  EXPECT_NE(read_file(home_ / ".vesk" / "profiles.toml").find("test_status = \"fail\""), std::string::npos);
  ASSERT_EQ(alerts_->shown.size(), 1u);
  EXPECT_EQ(alerts_->shown[0].title, "A 配置需要修复");
  EXPECT_EQ(alerts_->shown[0].style, platform::AlertStyle::Warning);
}

TEST_F(ShellTest, ASecondUpdateCheckWhileOneRunsOnlyLogs) {
  auto app = make_app(config_of({}, std::nullopt));
  ASSERT_TRUE(app);
  // A check that runs until the test lets it end, started the way the shell starts one.
  auto [entered_tx, entered_rx] = oneshot<bool>();
  auto [release_tx, release_rx] = oneshot<bool>();
  UpdateOperations ops;
  ops.check_update = [&entered_tx, &release_rx]() -> Result<std::optional<VersionInfo>> {
    entered_tx.send(true);
    (void)release_rx.recv_timeout(30s);
    return fail("offline");
  };
  ASSERT_FALSE(CHECK_IN_PROGRESS.exchange(true));
  std::thread running([&ops] { check_update_flow(ops); });
  ASSERT_TRUE(entered_rx.recv_timeout(30s));

  LogCapture log("debug");
  app->start_update_check();
  app->start_update_check();
  // The tray's own lines (a missing tray host is reported from its bus thread) may fall in between.
  EXPECT_EQ(log.count("更新检查已在进行中，忽略重复请求"), 2u);
  EXPECT_TRUE(CHECK_IN_PROGRESS.load());

  release_tx.send(true);
  running.join();
  EXPECT_FALSE(CHECK_IN_PROGRESS.load()) << "the running check clears the guard when it ends";
  EXPECT_EQ(log.count("开始检查更新"), 0u) << "no second check was started";
}

TEST_F(ShellTest, RefreshRebuildsOnlyWhenTheMatchChanges) {
  auto app = make_app(config_of(
      {make_profile("a", "A", AuthChannel::Glm, "k1"), make_profile("b", "B", AuthChannel::Glm, "k2")}, std::nullopt));
  ASSERT_TRUE(app);
  write_file(
      home_ / ".claude" / "settings.json",
      R"({"env": {"ANTHROPIC_AUTH_TOKEN": "k1", "ANTHROPIC_BASE_URL": "https://open.bigmodel.cn/api/anthropic"}})");
  LogCapture logs("debug");
  app->check_tray_refresh();
  EXPECT_EQ(app->tray.detected_active_id, std::optional<std::string>("a"));
  EXPECT_EQ(logs.count("托盘菜单已更新"), 1u);

  // Touched, same match: no rebuild.
  write_file(
      home_ / ".claude" / "settings.json",
      R"({"env": {"ANTHROPIC_AUTH_TOKEN": "k1", "ANTHROPIC_BASE_URL": "https://open.bigmodel.cn/api/anthropic"}, "x": 1})");
  app->check_tray_refresh();
  EXPECT_EQ(logs.count("托盘菜单已更新"), 1u);

  write_file(
      home_ / ".claude" / "settings.json",
      R"({"env": {"ANTHROPIC_AUTH_TOKEN": "k2", "ANTHROPIC_BASE_URL": "https://open.bigmodel.cn/api/anthropic"}})");
  app->check_tray_refresh();
  EXPECT_EQ(app->tray.detected_active_id, std::optional<std::string>("b"));
  EXPECT_TRUE(app->tray.menu->items()[1]->state_on());
}

// The shell's pass on a loop that is not running: the checks' cadence runs on the test's clock.
class ShellPassTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    loop_ = testing::test_event_loop();
    ASSERT_NE(loop_, nullptr);
    // A moment an earlier test of the process asked for is taken by the loop's turns first.
    testing::ScriptedHandler drain;
    drain.on_about_to_wait = [](platform::EventLoop& l) {
      if (!l.wake_deadline()) l.exit();
    };
    loop_->run(drain);
    now_ = loop_->now();
  }
  void use_test_clock(App& app) {
    app.file_checks = ui::PollCadence(ui::OUTSIDE_CHANGE_INTERVAL, [this] { return now_; });
  }
  void edit_profiles_outside(const Config& config) {
    ASSERT_TRUE(save_config(config));
    const auto file = home_ / ".vesk" / "profiles.toml";
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + 2s);
  }

  platform::EventLoop* loop_ = nullptr;
  ui::PollCadence::Clock::time_point now_;
};

TEST_F(ShellPassTest, OutsideChangesAreCheckedAtMostTwiceASecondAndASkippedCheckIsOwed) {
  const Profile a = make_profile("a", "A", AuthChannel::Glm, "k1");
  auto app = make_app(config_of({a}, std::string("a")));
  ASSERT_TRUE(app);
  use_test_clock(*app);
  app->about_to_wait(*loop_);
  EXPECT_FALSE(loop_->wake_deadline()) << "checked, no window: nothing to wake for";

  edit_profiles_outside(Config{{a, make_profile("b", "B", AuthChannel::Glm, "k2")}, std::string("a")});
  LogCapture logs("info");
  const auto checked_at = now_;
  now_ += 100ms;
  app->about_to_wait(*loop_);
  EXPECT_FALSE(logs.contains("检测到 profiles.toml 变化，重新加载配置")) << "a pass right after a check skips it";
  EXPECT_EQ(app->config.profiles.size(), 1u);
  EXPECT_EQ(loop_->wake_deadline(), checked_at + ui::OUTSIDE_CHANGE_INTERVAL) << "the skipped check is owed";

  now_ = checked_at + ui::OUTSIDE_CHANGE_INTERVAL;
  app->about_to_wait(*loop_);
  EXPECT_TRUE(logs.contains("检测到 profiles.toml 变化，重新加载配置"));
  EXPECT_EQ(app->config.profiles.size(), 2u);
  EXPECT_EQ(tray_profile_ids(app->tray), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ShellPassTest, ATraySwitchRightAfterACheckIsInTheMenuInItsOwnPassWithoutAReload) {
  auto app = make_app(config_of({make_profile("a", "A", AuthChannel::AnthropicKey, "sk-ant-key"),
                                 make_profile("b", "B", AuthChannel::Glm, "glm-key")},
                                std::string("a")));
  ASSERT_TRUE(app);
  use_test_clock(*app);
  app->about_to_wait(*loop_);
  now_ += 100ms;
  app->tray.menu->item_with_tag(2001)->perform_action();
  LogCapture logs("info");
  app->about_to_wait(*loop_);
  EXPECT_EQ(app->config.active, std::optional<std::string>("b"));
  EXPECT_TRUE(app->tray.menu->items()[1]->state_on());
  EXPECT_EQ(app->tray.profiles_mtime, profiles_toml_mtime()) << "the menu took the save";
  EXPECT_FALSE(logs.contains("检测到 profiles.toml 变化，重新加载配置")) << "its own save is not read back";
}

TEST_F(ShellPassTest, AFileAnotherProgramIsStillWritingLeavesTheMenuAndItsIdsAsTheyAreUntilItsWholeVersion) {
  const Profile a = make_profile("a", "A", AuthChannel::Glm, "k1");
  ASSERT_TRUE(save_config(Config{{a}, std::string("a")}));
  auto loaded = load_stored_config();
  ASSERT_TRUE(loaded);
  auto tray = create_tray(*loaded);
  ASSERT_TRUE(tray);
  App app(std::move(*tray), std::move(*loaded));
  use_test_clock(app);
  app.about_to_wait(*loop_);
  const std::int32_t shown_id = app.tray.menu->items()[0]->id();

  // Another program rewrites the file in place: truncated, its first part written, still open.
  const std::string whole = render_profiles_toml(Config{{a, make_profile("b", "B", AuthChannel::Glm, "k2")}, "a"});
  const int fd = ::open((home_ / ".vesk" / "profiles.toml").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  const std::size_t half = whole.size() / 2;
  ASSERT_EQ(::write(fd, whole.data(), half), static_cast<ssize_t>(half));
  LogCapture logs("info");
  now_ += ui::OUTSIDE_CHANGE_INTERVAL;
  app.about_to_wait(*loop_);
  EXPECT_TRUE(app.config_file_unfinished);
  EXPECT_EQ(app.tray.menu->items()[0]->id(), shown_id) << "a click on the menu the tray host holds still lands";
  EXPECT_FALSE(logs.contains("托盘菜单已更新"));

  ASSERT_EQ(::write(fd, whole.data() + half, whole.size() - half), static_cast<ssize_t>(whole.size() - half));
  ::close(fd);
  now_ += ui::OUTSIDE_CHANGE_INTERVAL;
  app.about_to_wait(*loop_);
  EXPECT_EQ(tray_profile_ids(app.tray), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(logs.count("托盘菜单已更新"), 1u) << "the whole version rebuilds the menu once";
}

}  // namespace
}  // namespace vesk
