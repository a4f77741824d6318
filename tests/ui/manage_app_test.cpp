// The window's state without a window: building it (hash backfill, background jobs, caches) and
// the per-frame intake of background results.
#include <chrono>
#include <filesystem>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/claude.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "core/thread.h"
#include "headless.h"
#include "platform/event_loop.h"
#include "platform/wake.h"
#include "support/temp_home.h"
#include "ui/manage/banner_strip.h"
#include "ui/manage/detections.h"
#include "ui/manage/job_results.h"
#include "ui/manage/manage_app.h"

namespace vesk::testing {
namespace {

using namespace std::chrono_literals;
using ui::ManageApp;

std::vector<std::string> lines_containing(const LogCapture& log, const std::vector<std::string>& needles) {
  std::vector<std::string> out;
  for (const auto& m : log.messages()) {
    for (const auto& n : needles) {
      if (m.find(n) != std::string::npos) out.push_back(n);
    }
  }
  return out;
}

class ManageAppTest : public ::testing::Test {
 protected:
  TempHome home;
  FakeWorld world;
};

TEST_F(ManageAppTest, FillsMissingHashesAndSavesOnce) {
  Profile tested = make_profile("a", "测试过");
  tested.test_status = TestStatus::Pass;
  Profile tested_too = make_profile("b", "也测试过", AuthChannel::Glm, "glm-key");
  tested_too.test_status = TestStatus::Fail;
  Profile hashed = make_profile("c", "有 hash");
  hashed.test_status = TestStatus::Warn;
  hashed.config_hash = "0123456789abcdef";
  Profile untested = make_profile("d", "未测试");

  LogCapture log;
  auto app = ManageApp::create(config_of({tested, tested_too, hashed, untested}, "a"), false, world.services());

  EXPECT_EQ(app.config.profiles[0].config_hash, compute_config_hash(tested));
  EXPECT_EQ(app.config.profiles[1].config_hash, compute_config_hash(tested_too));
  EXPECT_EQ(app.config.profiles[2].config_hash, "0123456789abcdef");
  EXPECT_FALSE(app.config.profiles[3].config_hash);
  EXPECT_EQ(log.count("补全配置 hash: "), 2u);
  EXPECT_TRUE(log.contains("补全配置 hash: 测试过"));
  EXPECT_EQ(log.count("配置已保存"), 1u);

  auto stored = load_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->profiles[0].config_hash, compute_config_hash(tested));
  EXPECT_EQ(stored->profiles[1].config_hash, compute_config_hash(tested_too));
}

TEST_F(ManageAppTest, SavesNothingWhenNoHashIsMissing) {
  Profile hashed = make_profile("c", "有 hash");
  hashed.test_status = TestStatus::Pass;
  hashed.config_hash = "0123456789abcdef";
  LogCapture log;
  auto app = ManageApp::create(config_of({hashed, make_profile("d", "未测试")}), false, world.services());
  EXPECT_EQ(log.count("配置已保存"), 0u);
  EXPECT_FALSE(std::filesystem::exists(*profiles_toml_path()));
}

TEST_F(ManageAppTest, FailedBackfillSaveIsAWarningAndKeepsTheHashes) {
  write_file(home / ".vesk", "a file where the configuration directory belongs");
  Profile tested = make_profile("a", "测试过");
  tested.test_status = TestStatus::Pass;
  LogCapture log;
  auto app = ManageApp::create(config_of({tested}), false, world.services());
  EXPECT_TRUE(log.contains("WARN tarn::ui::manage: 补全配置 hash 后保存失败: "));
  EXPECT_EQ(app.config.profiles[0].config_hash, compute_config_hash(tested));
}

TEST_F(ManageAppTest, InitialStateFollowsTheConfiguration) {
  auto app =
      ManageApp::create(config_of({make_profile("a", "A"), make_profile("b", "B")}, "b"), false, world.services());
  EXPECT_EQ(app.selected_id, "b");
  EXPECT_FALSE(app.welcome_open);
  EXPECT_EQ(app.max_banners, 5u);
  EXPECT_EQ(app.form, ui::EditForm{});
  EXPECT_EQ(app.form.auth_method, 1u);
  EXPECT_TRUE(app.form.show_secret);
  EXPECT_EQ(app.form_test_status, ui::FormTestStatus::None);
  EXPECT_FALSE(app.test_rx);
  EXPECT_FALSE(app.form_test_rx);
}

struct DetectionCase {
  bool first_run = false;
  bool with_profiles = false;
  bool expects_receiver = false;
  const char* log_line = nullptr;  // nullptr: none of the two
  bool welcome = false;
};

void PrintTo(const DetectionCase& c, std::ostream* os) {
  *os << "first_run=" << c.first_run << " profiles=" << c.with_profiles;
}

class DetectionChoice : public ManageAppTest, public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(DetectionChoice, StartsTheRightDetection) {
  const auto& c = GetParam();
  world.run_jobs_at_once = false;
  std::vector<Profile> profiles;
  if (c.with_profiles) profiles.push_back(make_profile("a", "A"));
  LogCapture log;
  auto app = ManageApp::create(config_of(profiles), c.first_run, world.services());
  EXPECT_EQ(app.migration_rx.has_value(), c.expects_receiver);
  EXPECT_TRUE(app.update_rx.has_value());
  EXPECT_TRUE(app.residue_rx.has_value());
  EXPECT_EQ(world.pending_jobs.size(), c.expects_receiver ? 3u : 2u);
  if (c.log_line != nullptr) EXPECT_TRUE(log.contains(c.log_line));
  else EXPECT_FALSE(log.contains("启动迁移检测"));
  EXPECT_EQ(app.welcome_open, c.welcome);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionChoice,
    ::testing::Values(
        DetectionCase{
            .first_run = true, .expects_receiver = true, .log_line = "启动迁移检测（首次运行）", .welcome = true},
        DetectionCase{.first_run = true,
                      .with_profiles = true,
                      .expects_receiver = true,
                      .log_line = "启动迁移检测（检查未匹配）"},
        DetectionCase{.with_profiles = true, .expects_receiver = true, .log_line = "启动迁移检测（检查未匹配）"},
        DetectionCase{}));

TEST_F(ManageAppTest, AppliesEveryWaitingResultInOneFrameInTheFixedOrder) {
  world.update = std::optional<VersionInfo>{VersionInfo{"9.9.9", {"https://x/y.dmg", "ab"}, {}}};
  DetectedSettings d;
  d.credential = "sk-other";
  d.auth_channel = AuthChannel::AnthropicKey;
  world.detected = std::optional<DetectedSettings>{d};
  world.residue = ResidualModels{{"ANTHROPIC_DEFAULT_SONNET_MODEL", "glm-4.6"}};

  LogCapture log;
  auto app = ManageApp::create(config_of({make_profile("a", "A")}), false, world.services());
  auto [test_tx, test_rx] = oneshot<DiagnosisReport>();
  auto [form_tx, form_rx] = oneshot<DiagnosisReport>();
  app.test_rx = std::move(test_rx);
  app.form_test_rx = std::move(form_rx);
  app.testing_id = "a";
  app.form_testing = true;
  // Sent in the opposite order of the frame's.
  form_tx.send(make_report("a", CheckStatus::Warn));
  test_tx.send(make_report("a", CheckStatus::Pass));

  ui::apply_background_results(app);

  EXPECT_EQ(
      lines_containing(log, {"发现新版本: 9.9.9", "检测到配置，供应商: ", "检测到配置冲突，残留模型: ", "测试完成: a",
                             "表单测试完成"}),
      (std::vector<std::string>{"发现新版本: 9.9.9",
                                "检测到配置，供应商: ", "检测到配置冲突，残留模型: ", "测试完成: a", "表单测试完成"}));
  EXPECT_FALSE(app.update_rx);
  EXPECT_FALSE(app.migration_rx);
  EXPECT_FALSE(app.residue_rx);
  EXPECT_FALSE(app.test_rx);
  EXPECT_FALSE(app.form_test_rx);
  EXPECT_EQ(app.update_info->version, "9.9.9");
  EXPECT_EQ(app.pending_migration, d);
  EXPECT_EQ(app.residue, world.residue);
  EXPECT_FALSE(app.testing_id);
  EXPECT_FALSE(app.form_testing);
  EXPECT_EQ(app.form_test_status, ui::FormTestStatus::Warn);
  EXPECT_EQ(world.applied_tests, std::vector<std::string>{"a"});
  ASSERT_EQ(world.alerts.size(), 1u);
  EXPECT_TRUE(world.alerts[0].informational);
  ASSERT_EQ(app.banners.size(), 3u);
  EXPECT_EQ(app.banners[0].id, "config_conflict");
  EXPECT_EQ(app.banners[1].id, "migration_detected");
  EXPECT_EQ(app.banners[2].id, "update_available");
  EXPECT_TRUE(log.contains("检测到配置冲突，残留模型: [(\"ANTHROPIC_DEFAULT_SONNET_MODEL\", \"glm-4.6\")]"));
}

TEST_F(ManageAppTest, ReceiversWithoutMessageStayAndLaterMessagesAreTaken) {
  world.run_jobs_at_once = false;
  world.residue = ResidualModels{{"ANTHROPIC_DEFAULT_OPUS_MODEL", "MiniMax-M2"}};
  auto app = ManageApp::create(config_of({make_profile("a", "A")}), false, world.services());
  ui::apply_background_results(app);
  EXPECT_TRUE(app.update_rx);
  EXPECT_TRUE(app.migration_rx);
  EXPECT_TRUE(app.residue_rx);
  world.run_pending_jobs();
  ui::apply_background_results(app);
  EXPECT_FALSE(app.update_rx);
  EXPECT_FALSE(app.migration_rx);
  EXPECT_FALSE(app.residue_rx);
  EXPECT_EQ(app.banners.size(), 1u);
}

TEST_F(ManageAppTest, UpdateOutcomesAreLoggedAndOnlyANewerVersionShowsABanner) {
  {
    world.update = std::unexpected(Error("网络请求失败: timeout").context("检查失败的外层"));
    LogCapture log;
    auto app = ManageApp::create(config_of({}), false, world.services());
    ui::apply_background_results(app);
    EXPECT_TRUE(log.contains("tarn::ui::manage: 检查更新失败: 检查失败的外层"));
    EXPECT_TRUE(app.banners.empty());
    EXPECT_FALSE(app.update_info);
  }
  {
    world.update = std::optional<VersionInfo>{};
    LogCapture log;
    auto app = ManageApp::create(config_of({}), false, world.services());
    ui::apply_background_results(app);
    EXPECT_TRUE(log.contains("已是最新版本"));
    EXPECT_TRUE(app.banners.empty());
  }
}

TEST_F(ManageAppTest, DetectionAtFirstRunFeedsTheWelcomeDialogNotABanner) {
  DetectedSettings d;
  d.credential = "glm-token";
  d.base_url = "https://open.bigmodel.cn/api/anthropic";
  d.auth_channel = AuthChannel::Glm;
  world.detected = std::optional<DetectedSettings>{d};
  auto app = ManageApp::create(config_of({}), true, world.services());
  EXPECT_TRUE(app.welcome_open);
  EXPECT_FALSE(app.detection_done);
  ui::apply_background_results(app);
  EXPECT_TRUE(app.detection_done);
  EXPECT_EQ(app.pending_migration, d);
  EXPECT_TRUE(app.banners.empty());
}

TEST_F(ManageAppTest, NothingDetectedAtFirstRunStillEndsTheWait) {
  auto app = ManageApp::create(config_of({}), true, world.services());
  ui::apply_background_results(app);
  EXPECT_TRUE(app.detection_done);
  EXPECT_FALSE(app.pending_migration);
}

TEST_F(ManageAppTest, ADetectionThreadThatSentNothingCountsAsNothingFound) {
  world.run_jobs_at_once = false;
  auto app = ManageApp::create(config_of({}), true, world.services());
  world.pending_jobs.clear();  // the jobs end without sending
  ui::apply_background_results(app);
  EXPECT_TRUE(app.detection_done);
  EXPECT_FALSE(app.migration_rx);
  // The other receivers wait on, as their threads never answer.
  EXPECT_TRUE(app.update_rx);
  EXPECT_TRUE(app.residue_rx);
}

TEST_F(ManageAppTest, ABackgroundJobWhoseBodyThrowsLogsTheCrashOnceAndReleasesTheWelcome) {
  LogCapture log;
  ui::ManageServices s = world.services();
  s.spawn = spawn_detached;
  s.detect_current_settings = []() -> Result<std::optional<DetectedSettings>> { throw std::runtime_error("检测出错"); };
  auto app = ManageApp::create(config_of({}), true, std::move(s));
  ASSERT_TRUE(app.welcome_open);
  ASSERT_TRUE(app.migration_rx->wait_for(20s));
  ASSERT_TRUE(app.update_rx->wait_for(20s));
  ASSERT_TRUE(app.residue_rx->wait_for(20s));
  ui::apply_background_results(app);
  EXPECT_TRUE(app.detection_done) << "the welcome dialog waits no longer";
  EXPECT_FALSE(app.migration_rx);
  EXPECT_FALSE(app.update_rx) << "the other jobs answered as usual";
  EXPECT_FALSE(app.residue_rx);
  ASSERT_TRUE(log.wait_for("程序崩溃", 20s));
  EXPECT_EQ(log.count("ERROR vesk: 程序崩溃: 检测出错 at <unknown>:0:0"), 1u);
  EXPECT_EQ(log.count("程序崩溃"), 1u);
}

TEST_F(ManageAppTest, JobsThatCannotStartAreLoggedAndReleaseTheWelcome) {
  LogCapture log;
  ui::ManageServices s = world.services();
  s.spawn = [](ThreadBody) -> Result<void> { return fail("Resource temporarily unavailable"); };
  auto app = ManageApp::create(config_of({}), true, std::move(s));
  EXPECT_EQ(log.count("ERROR tarn::ui::manage: 无法启动后台任务: Resource temporarily unavailable"), 3u)
      << "the update check, the detection and the leftover check";
  ui::apply_background_results(app);
  EXPECT_TRUE(app.detection_done);
  EXPECT_FALSE(app.migration_rx);

  // The update banner's download cannot start either: the log says so, the window goes on.
  app.update_info = VersionInfo{"9.9.9", {}, {}};
  const ui::Banner banner = ui::banner_update_available(app.clock, *app.update_info);
  ui::run_banner_action(app, banner, ui::BannerAction{"download", "下载", false});
  EXPECT_TRUE(log.contains("ERROR tarn::ui::manage::components: 无法启动下载线程: Resource temporarily unavailable"));
  EXPECT_TRUE(world.downloads.empty());
}

TEST_F(ManageAppTest, DetectionWithProfilesRaisesTheImportBannerOnly) {
  DetectedSettings d;
  d.credential = "sk-unlisted";
  world.detected = std::optional<DetectedSettings>{d};
  auto app = ManageApp::create(config_of({make_profile("a", "A")}), false, world.services());
  ui::apply_background_results(app);
  EXPECT_FALSE(app.detection_done);
  ASSERT_EQ(app.banners.size(), 1u);
  EXPECT_EQ(app.banners[0].id, "migration_detected");
  EXPECT_EQ(app.pending_migration, d);
}

TEST_F(ManageAppTest, AReportForADeletedProfileStillEndsTheTest) {
  auto app = ManageApp::create(config_of({make_profile("a", "A")}), false, world.services());
  auto [tx, rx] = oneshot<DiagnosisReport>();
  app.test_rx = std::move(rx);
  app.testing_id = "gone";
  tx.send(make_report("gone", CheckStatus::Fail));
  ui::apply_background_results(app);
  EXPECT_FALSE(app.testing_id);
  EXPECT_EQ(world.applied_tests, std::vector<std::string>{"gone"});
}

TEST_F(ManageAppTest, ATestThreadEndingWithoutAReportEndsTheTest) {
  auto app = ManageApp::create(config_of({make_profile("a", "A")}), false, world.services());
  {
    auto [tx, rx] = oneshot<DiagnosisReport>();
    app.test_rx = std::move(rx);
    auto [ftx, frx] = oneshot<DiagnosisReport>();
    app.form_test_rx = std::move(frx);
  }
  app.testing_id = "a";
  app.form_testing = true;
  ui::apply_background_results(app);
  EXPECT_FALSE(app.testing_id);
  EXPECT_FALSE(app.test_rx);
  EXPECT_FALSE(app.form_testing);
  EXPECT_FALSE(app.form_test_rx);
  EXPECT_TRUE(world.applied_tests.empty());
  EXPECT_TRUE(world.alerts.empty());
}

TEST_F(ManageAppTest, AFormTestThatWasSkippedCountsAsFailed) {
  auto app = ManageApp::create(config_of({}), false, world.services());
  auto [tx, rx] = oneshot<DiagnosisReport>();
  app.form_test_rx = std::move(rx);
  tx.send(make_report("", CheckStatus::Skipped));
  ui::apply_background_results(app);
  EXPECT_EQ(app.form_test_status, ui::FormTestStatus::Fail);
  ASSERT_EQ(world.alerts.size(), 1u);
  EXPECT_FALSE(world.alerts[0].informational);
}

TEST_F(ManageAppTest, TheDefaultTestResultStoresTheOutcomeSavesAndShowsTheReport) {
  auto services = world.services();
  services.apply_test_result = nullptr;
  auto app = ManageApp::create(config_of({make_profile("a", "A")}), false, std::move(services));
  auto [tx, rx] = oneshot<DiagnosisReport>();
  app.test_rx = std::move(rx);
  DiagnosisReport r = make_report("a", CheckStatus::Fail);
  r.config_hash = "feedfeedfeedfeed";
  tx.send(r);
  ui::apply_background_results(app);
  EXPECT_EQ(app.config.profiles[0].test_status, TestStatus::Fail);
  EXPECT_EQ(app.config.profiles[0].config_hash, "feedfeedfeedfeed");
  auto stored = load_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->profiles[0].test_status, TestStatus::Fail);
  ASSERT_EQ(world.alerts.size(), 1u);
  EXPECT_FALSE(world.alerts[0].informational);
}

TEST_F(ManageAppTest, TheCacheOfTheProfileInEffectFollowsTheSettingsFile) {
  Profile a = make_profile("a", "A", AuthChannel::AnthropicKey, "sk-ant-a");
  Profile b = make_profile("b", "B", AuthChannel::AnthropicKey, "sk-ant-b");
  write_settings(home, R"({"env":{"ANTHROPIC_API_KEY":"sk-ant-a"}})");
  auto app = ManageApp::create(config_of({a, b}), false, world.services());
  EXPECT_EQ(app.active_id_cache, "a");

  const auto path = home / ".claude/settings.json";
  write_settings(home, R"({"env":{"ANTHROPIC_API_KEY":"sk-ant-b"}})");
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  ui::notice_settings_change(app);
  EXPECT_EQ(app.active_id_cache, "b");

  // Replaced with the same modification time: not noticed.
  const auto stamp = std::filesystem::last_write_time(path);
  write_settings(home, R"({"env":{"ANTHROPIC_API_KEY":"sk-ant-a"}})");
  std::filesystem::last_write_time(path, stamp);
  ui::notice_settings_change(app);
  EXPECT_EQ(app.active_id_cache, "b");

  std::filesystem::remove(path);
  ui::notice_settings_change(app);
  EXPECT_EQ(app.active_id_cache, std::nullopt);
}

TEST_F(ManageAppTest, AFrameTakesAnOutsideSettingsChangeOnlyOnceTheCheckBetweenFramesSawIt) {
  Profile a = make_profile("a", "A", AuthChannel::AnthropicKey, "sk-ant-a");
  Profile b = make_profile("b", "B", AuthChannel::AnthropicKey, "sk-ant-b");
  write_settings(home, R"({"env":{"ANTHROPIC_API_KEY":"sk-ant-a"}})");
  auto app = ManageApp::create(config_of({a, b}), false, world.services());
  HeadlessGui gui;
  gui.frame(app);
  EXPECT_FALSE(ui::check_settings_file(app)) << "unchanged";

  const auto path = home / ".claude/settings.json";
  write_settings(home, R"({"env":{"ANTHROPIC_API_KEY":"sk-ant-b"}})");
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  gui.frame(app);
  EXPECT_EQ(app.active_id_cache, "a") << "frames no longer look at the file themselves";
  EXPECT_TRUE(ui::check_settings_file(app));
  EXPECT_EQ(app.active_id_cache, "a") << "the change is the next frame's first step";
  gui.frame(app);
  EXPECT_EQ(app.active_id_cache, "b");
  EXPECT_FALSE(ui::check_settings_file(app)) << "taken";
}

TEST_F(ManageAppTest, AWaitingResultIsOneTheNextFrameWouldTake) {
  world.run_jobs_at_once = false;
  auto app = ManageApp::create(config_of({}), false, world.services());
  world.pending_jobs.clear();  // the update and leftover checks end without answering
  EXPECT_FALSE(ui::background_result_waiting(app)) << "the frame leaves such receivers be";

  auto [test_tx, test_rx] = oneshot<DiagnosisReport>();
  app.test_rx = std::move(test_rx);
  EXPECT_FALSE(ui::background_result_waiting(app)) << "the test still runs";
  { auto ended = std::move(test_tx); }
  EXPECT_TRUE(ui::background_result_waiting(app)) << "a test that ended without a report ends in the frame";
  ui::apply_background_results(app);
  EXPECT_FALSE(ui::background_result_waiting(app));

  auto [update_tx, update_rx] = oneshot<ui::UpdateOutcome>();
  app.update_rx = std::move(update_rx);
  ASSERT_TRUE(update_tx.send(ui::UpdateOutcome{std::optional<VersionInfo>{}}));
  EXPECT_TRUE(ui::background_result_waiting(app));
  ui::apply_background_results(app);
  EXPECT_FALSE(ui::background_result_waiting(app));
}

TEST_F(ManageAppTest, ABackgroundJobWakesTheEventLoopOnceItHasAnswered) {
  auto loop = platform::EventLoop::create();
  ASSERT_TRUE(loop) << loop.error().message();
  std::latch release(1);
  std::vector<std::thread> threads;
  auto services = world.services();
  services.spawn = [&](ThreadBody job) -> Result<void> {
    threads.emplace_back(std::move(job));
    return {};
  };
  services.check_update = [&] {
    release.wait();
    return ui::UpdateOutcome{std::optional<VersionInfo>{}};
  };
  services.detect_residual_models = [&] {
    release.wait();
    return std::optional<ResidualModels>{};
  };
  auto app = ManageApp::create(config_of({}), false, std::move(services));
  EXPECT_FALSE(platform::wake_pending()) << "no job has answered yet";
  release.count_down();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(app.update_rx->has_value());
  EXPECT_TRUE(platform::wake_pending());
}

TEST_F(ManageAppTest, RefreshingTheCacheUsesTheCallersListAndLogsIt) {
  Profile a = make_profile("a", "A", AuthChannel::AnthropicKey, "sk-ant-a");
  Profile b = make_profile("b", "B", AuthChannel::AnthropicKey, "sk-ant-b");
  write_settings(home, R"({"env":{"ANTHROPIC_API_KEY":"sk-ant-b"}})");
  auto app = ManageApp::create(config_of({a}), false, world.services());
  EXPECT_EQ(app.active_id_cache, std::nullopt);
  LogCapture log;
  ui::refresh_active_id_cache(app, {a, b});
  EXPECT_EQ(app.active_id_cache, "b");
  EXPECT_TRUE(log.contains("tarn::ui::manage: 强制刷新配置窗口实际配置缓存: Some(\"b\")"));
  ui::refresh_active_id_cache(app, {a});
  EXPECT_TRUE(log.contains("强制刷新配置窗口实际配置缓存: None"));
}

TEST(DebugForms, PairsAndOptionalsAreQuotedAndEscaped) {
  EXPECT_EQ(ui::debug_pairs({}), "[]");
  EXPECT_EQ(ui::debug_pairs({{"K", "v\"1"}, {"K2", "中文"}}), "[(\"K\", \"v\\\"1\"), (\"K2\", \"中文\")]");
  EXPECT_EQ(ui::debug_optional(std::string("a\\b")), "Some(\"a\\\\b\")");
  EXPECT_EQ(ui::debug_optional(std::nullopt), "None");
}

struct DescribeCase {
  const char* name;
  AuthChannel channel;
  std::optional<std::string> profile_url;
  std::optional<std::string> detected_url;
  bool same_credential;
  bool describes;
};

void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.name; }

class Describes : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(Describes, MatchesByCredentialAndEndpoint) {
  const auto& c = GetParam();
  Profile p = make_profile("p", "P", c.channel, "key-1");
  p.base_url = c.profile_url;
  DetectedSettings d;
  d.credential = c.same_credential ? "key-1" : "key-2";
  d.base_url = c.detected_url;
  EXPECT_EQ(ui::profile_describes(p, d), c.describes) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Describes,
    ::testing::Values(
        DescribeCase{"key without url", AuthChannel::AnthropicKey, {}, {}, true, true},
        DescribeCase{"key with a relay url", AuthChannel::AnthropicKey, {}, "https://relay.example", true, false},
        DescribeCase{"other credential", AuthChannel::AnthropicKey, {}, {}, false, false},
        DescribeCase{"subscription", AuthChannel::AnthropicSubscription, {}, {}, true, true},
        DescribeCase{"minimax default", AuthChannel::Minimax, {}, "https://api.minimaxi.com/anthropic", true, true},
        DescribeCase{"minimax intl", AuthChannel::Minimax, "https://api.minimax.io/anthropic",
                     "https://api.minimax.io/anthropic", true, true},
        DescribeCase{"minimax without url", AuthChannel::Minimax, {}, {}, true, false},
        DescribeCase{"glm", AuthChannel::Glm, {}, "https://open.bigmodel.cn/api/anthropic", true, true},
        DescribeCase{"glm key on a custom url", AuthChannel::Glm, {}, "https://custom.example", true, false},
        DescribeCase{"custom both absent", AuthChannel::Custom, {}, {}, true, true},
        DescribeCase{"custom equal", AuthChannel::Custom, "https://c.example", "https://c.example", true, true},
        DescribeCase{"custom differs", AuthChannel::Custom, "https://c.example", "https://d.example", true, false},
        DescribeCase{"custom one absent", AuthChannel::Custom, "https://c.example", {}, true, false}));

TEST_F(ManageAppTest, TheUnlistedDetectionSendsOnlyWhatNoProfileDescribes) {
  DetectedSettings d;
  d.credential = "sk-ant-a";
  world.detected = std::optional<DetectedSettings>{d};
  auto services = world.services();
  for (const bool listed : {true, false}) {
    auto [tx, rx] = oneshot<std::optional<DetectedSettings>>();
    std::vector<Profile> profiles{make_profile("a", "A", AuthChannel::AnthropicKey, listed ? "sk-ant-a" : "sk-ant-z")};
    ui::detect_unlisted_settings_job(services.detect_current_settings, profiles, std::move(tx));
    auto r = rx.try_recv();
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value().has_value(), !listed);
  }
  world.detected = std::unexpected(Error("解析 settings.json 失败"));
  auto [tx, rx] = oneshot<std::optional<DetectedSettings>>();
  ui::detect_settings_job(world.services().detect_current_settings, std::move(tx));
  auto r = rx.try_recv();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r.value());
}

TEST_F(ManageAppTest, ShortcutsThatOpenTheSheetAreOffWhileADialogOrTheSheetIsUp) {
  auto app = ManageApp::create(config_of({}), true, world.services());
  EXPECT_TRUE(app.welcome_open);
  EXPECT_FALSE(ui::content_shortcuts_enabled(app));
  app.welcome_open = false;
  EXPECT_TRUE(ui::content_shortcuts_enabled(app));
  app.delete_dialog_open = true;
  EXPECT_FALSE(ui::content_shortcuts_enabled(app));
  app.delete_dialog_open = false;
  app.sheet_open = true;
  EXPECT_FALSE(ui::content_shortcuts_enabled(app));
}

}  // namespace
}  // namespace vesk::testing
