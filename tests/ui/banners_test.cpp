// Banners: ids, the push rules, lifetimes and fading on an injected clock, their buttons, and
// their drawing in headless frames.
#include <algorithm>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/claude.h"
#include "headless.h"
#include "support/temp_home.h"
#include "support/write_faults.h"
#include "ui/manage/banner_strip.h"
#include "ui/manage/banners.h"
#include "ui/manage/job_results.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/ui_context.h"
#include "ui/manage/window_clock.h"

namespace vesk::testing {
namespace {

using namespace ui;

class BannersTest : public ::testing::Test {
 protected:
  BannersTest() : app(ManageApp::create(LoadedConfig{}, false, world.services())) { clock.install(app.clock); }

  TempHome home;
  FakeWorld world;
  FakeClock clock;
  ManageApp app;
};

TEST_F(BannersTest, GeneratedIdsIncreaseStrictlyEvenWithAFrozenClock) {
  const Banner a = banner_success(app.clock, "已保存");
  const Banner b = banner_success(app.clock, "已保存");
  const Banner c = banner_info(app.clock, "i");
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(a.id.starts_with("success_"));
  EXPECT_TRUE(c.id.starts_with("info_"));
  const auto number = [](const Banner& x) { return std::stoll(x.id.substr(x.id.find('_') + 1)); };
  EXPECT_LT(number(a), number(b));
  EXPECT_LT(number(b), number(c));
  // The number is the wall clock in nanoseconds since the epoch while the clock moves.
  clock.wall += std::chrono::hours(1);
  const Banner d = banner_success(app.clock, "x");
  EXPECT_EQ(number(d), std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall.time_since_epoch()).count());

  push_banner(app, a);
  push_banner(app, b);
  close_banner(app, a.id);
  ASSERT_EQ(app.banners.size(), 1u);
  EXPECT_EQ(app.banners[0].id, b.id);
}

TEST_F(BannersTest, PersistentBannersAreUniqueAndStayAwayOnceClosed) {
  const VersionInfo info{"1.0.0", {}, {}};
  push_banner(app, banner_update_available(app.clock, info));
  push_banner(app, banner_update_available(app.clock, info));
  EXPECT_EQ(app.banners.size(), 1u);

  close_banner(app, std::string(UPDATE_BANNER_ID));
  close_banner(app, std::string(UPDATE_BANNER_ID));
  EXPECT_TRUE(app.banners.empty());
  EXPECT_EQ(app.dismissed_banner_ids, std::vector<std::string>{"update_available"});
  push_banner(app, banner_update_available(app.clock, info));
  EXPECT_TRUE(app.banners.empty());

  // Removed by its action instead: it may come back.
  app.residue = ResidualModels{{"K", "v"}};
  push_banner(app, banner_config_conflict(app.clock, *app.residue));
  run_banner_action(app, app.banners[0], BannerAction{"other", "x", false});
  EXPECT_EQ(app.banners.size(), 1u) << "an action that does not match its target does nothing";
  Banner conflict = app.banners[0];
  run_banner_action(app, conflict, conflict.actions[0]);
  EXPECT_TRUE(app.banners.empty());
  push_banner(app, banner_config_conflict(app.clock, {}));
  EXPECT_EQ(app.banners.size(), 1u);
}

TEST_F(BannersTest, TimedBannersAreNeverRefused) {
  for (int i = 0; i < 8; ++i) push_banner(app, banner_success(app.clock, "已删除"));
  EXPECT_EQ(app.banners.size(), 8u);
}

struct LifeCase {
  double age;
  bool alive;
  float fade;
  std::uint8_t alpha;
};

class Lifetime : public BannersTest, public ::testing::WithParamInterface<LifeCase> {};

TEST_P(Lifetime, FadesDuringTheLastThreeTenths) {
  const auto& c = GetParam();
  const Banner b = banner_success(app.clock, "x");  // 3 seconds
  clock.advance(c.age);
  EXPECT_EQ(banner_alive(b, clock.now), c.alive);
  EXPECT_NEAR(banner_fade(b, clock.now), c.fade, 1e-3);
  EXPECT_EQ(banner_alpha(banner_fade(b, clock.now)), c.alpha);
}

INSTANTIATE_TEST_SUITE_P(Table, Lifetime,
                         ::testing::Values(LifeCase{0.0, true, 0.0f, 255}, LifeCase{2.69, true, 0.0f, 255},
                                           LifeCase{2.7, true, 0.0f, 255}, LifeCase{2.85, true, 0.5f, 127},
                                           LifeCase{2.97, true, 0.9f, 25}, LifeCase{3.0, false, 1.0f, 0},
                                           LifeCase{9.0, false, 1.0f, 0}));

TEST_F(BannersTest, PersistentBannersNeitherExpireNorFade) {
  const Banner b = banner_failed_test(app.clock, "p1");
  clock.advance(1e6);
  EXPECT_TRUE(banner_alive(b, clock.now));
  EXPECT_EQ(banner_fade(b, clock.now), 0.0f);
}

TEST_F(BannersTest, TheTenBannersOfTheWindow) {
  struct Row {
    Banner banner;
    std::string id_start;
    BannerKind kind;
    std::string message;
    std::optional<float> duration;
    std::vector<BannerAction> actions;
    BannerTarget::Kind target;
  };
  DetectedSettings detected;
  detected.auth_channel = AuthChannel::Glm;
  const std::vector<Row> rows{
      {banner_saved(app.clock),
       "success_",
       BannerKind::Success,
       "已保存",
       5.0f,
       {{"use", "使用", true}},
       BannerTarget::Kind::None},
      {banner_deleted(app.clock), "success_", BannerKind::Success, "已删除", 3.0f, {}, BannerTarget::Kind::None},
      {banner_copied(app.clock), "success_", BannerKind::Success, "已复制到剪贴板", 2.0f, {}, BannerTarget::Kind::None},
      {banner_subscription_has_no_env(app.clock),
       "info_",
       BannerKind::Info,
       "订阅(Pro/Max)模式无需配置环境变量",
       2.0f,
       {},
       BannerTarget::Kind::None},
      {banner_restart_hint(app.clock, HINT_RESTART),
       "info_",
       BannerKind::Info,
       "配置已切换，重启 Claude Code 后生效",
       5.0f,
       {},
       BannerTarget::Kind::None},
      {banner_suggest_test(app.clock),
       "info_",
       BannerKind::Info,
       "建议先测试连接",
       6.0f,
       {{"test", "测试", true}},
       BannerTarget::Kind::None},
      {banner_failed_test(app.clock, "p9"),
       "failed_p9",
       BannerKind::Warning,
       "此配置上次测试不可用",
       std::nullopt,
       {{"test", "重新测试", false}},
       BannerTarget::Kind::Test},
      {banner_update_available(app.clock, VersionInfo{"9.0.1", {}, {}}),
       "update_available",
       BannerKind::Info,
       "发现新版本 9.0.1 (当前 0.3.16)",
       std::nullopt,
       {{"download", "下载", false}},
       BannerTarget::Kind::Download},
      {banner_migration_detected(app.clock, detected),
       "migration_detected",
       BannerKind::Warning,
       "发现 ~/.claude/settings.json 中存在 智谱 GLM 配置，但尚未添加到 vesk",
       std::nullopt,
       {{"import", "导入配置", false}},
       BannerTarget::Kind::Import},
      {banner_config_conflict(app.clock, {{"ANTHROPIC_MODEL", "glm-4.6"}, {"K", "other"}}),
       "config_conflict",
       BannerKind::Warning,
       "当前为 Anthropic 订阅模式，但存在第三方模型残留: glm-4.6",
       std::nullopt,
       {{"clean", "清理残留", false}},
       BannerTarget::Kind::Clean},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.message);
    EXPECT_TRUE(r.banner.id.starts_with(r.id_start));
    EXPECT_EQ(r.banner.kind, r.kind);
    EXPECT_EQ(r.banner.message, r.message);
    EXPECT_EQ(r.banner.duration, r.duration);
    EXPECT_EQ(r.banner.actions, r.actions);
    EXPECT_EQ(r.banner.target.kind, r.target);
  }
  EXPECT_EQ(banner_failed_test(app.clock, "p9").target.profile_id, "p9");
  EXPECT_EQ(banner_config_conflict(app.clock, {}).message, "当前为 Anthropic 订阅模式，但存在第三方模型残留: 未知");
  EXPECT_EQ(auth_channel_label(AuthChannel::Glm), "智谱 GLM");
}

TEST_F(BannersTest, FailedBannersAreDroppedTogether) {
  push_banner(app, banner_failed_test(app.clock, "a"));
  push_banner(app, banner_failed_test(app.clock, "b"));
  push_banner(app, banner_success(app.clock, "已保存"));
  drop_failed_banners(app.banners);
  ASSERT_EQ(app.banners.size(), 1u);
  EXPECT_EQ(app.banners[0].message, "已保存");
}

TEST_F(BannersTest, OnlyTheFiveNewestAreShownAndTheNextMovesUp) {
  for (int i = 0; i < 7; ++i) {
    Banner b = banner_info(app.clock, "n" + std::to_string(i));
    b.duration = 10.0f + static_cast<float>(i);
    push_banner(app, std::move(b));
  }
  auto shown = visible_banners(app);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown.front().message, "n6");
  EXPECT_EQ(shown.back().message, "n2");
  close_banner(app, shown[1].id);
  shown = visible_banners(app);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown.back().message, "n1");
}

TEST_F(BannersTest, ATargetlessActionIsHandedBackAndRemovesTheBanner) {
  push_banner(app, banner_saved(app.clock));
  const Banner saved = app.banners[0];
  EXPECT_EQ(run_banner_action(app, saved, saved.actions[0]), "use");
  EXPECT_TRUE(app.banners.empty());
  EXPECT_TRUE(app.dismissed_banner_ids.empty());
}

TEST_F(BannersTest, RetestStartsATestWithoutMarkingTheDetailView) {
  app.config.profiles.push_back(make_profile("p1", "我的配置"));
  push_banner(app, banner_failed_test(app.clock, "p1"));
  LogCapture log;
  const Banner b = app.banners[0];
  EXPECT_EQ(run_banner_action(app, b, b.actions[0]), std::nullopt);
  EXPECT_TRUE(log.contains("INFO tarn::ui::manage::components: 启动异步测试: 我的配置"));
  EXPECT_EQ(world.tests_started, std::vector<std::string>{"p1"});
  EXPECT_TRUE(app.test_rx);
  EXPECT_FALSE(app.testing_id);
  EXPECT_TRUE(app.banners.empty());

  // A second test replaces the first's receiver: only its report is applied.
  push_banner(app, banner_failed_test(app.clock, "p1"));
  run_banner_action(app, app.banners[0], app.banners[0].actions[0]);
  ASSERT_EQ(world.test_senders.size(), 2u);
  EXPECT_FALSE(world.test_senders[0].send(make_report("p1", CheckStatus::Fail)));
  EXPECT_TRUE(world.test_senders[1].send(make_report("p1", CheckStatus::Pass)));
  apply_background_results(app);
  EXPECT_EQ(world.applied_tests, std::vector<std::string>{"p1"});
}

TEST_F(BannersTest, RetestOfAProfileThatIsGoneOnlyRemovesTheBanner) {
  push_banner(app, banner_failed_test(app.clock, "gone"));
  run_banner_action(app, app.banners[0], app.banners[0].actions[0]);
  EXPECT_TRUE(app.banners.empty());
  EXPECT_TRUE(world.tests_started.empty());
  EXPECT_FALSE(app.test_rx);
}

TEST_F(BannersTest, DownloadStartsOnAThreadOfItsOwnAndRemovesTheBanner) {
  const VersionInfo info{"2.0.0", {"https://example.invalid/v.dmg", "00"}, {}};
  push_banner(app, banner_update_available(app.clock, info));
  Banner b = app.banners[0];
  app.update_info.reset();
  run_banner_action(app, b, b.actions[0]);
  EXPECT_TRUE(world.downloads.empty());
  EXPECT_TRUE(app.banners.empty());

  push_banner(app, b);
  app.update_info = info;
  run_banner_action(app, b, b.actions[0]);
  EXPECT_EQ(world.downloads, std::vector<VersionInfo>{info});
  EXPECT_TRUE(app.banners.empty());
}

TEST_F(BannersTest, CleaningRemovesTheLeftoversAndForgetsThem) {
  std::filesystem::create_directories(home / ".claude");
  write_file(home / ".claude/settings.json",
             R"({"env":{"ANTHROPIC_AUTH_TOKEN":"t","ANTHROPIC_DEFAULT_SONNET_MODEL":"glm-4.6"},"model":"glm-4.6"})");
  app.residue = ResidualModels{{"ANTHROPIC_DEFAULT_SONNET_MODEL", "glm-4.6"}};
  push_banner(app, banner_config_conflict(app.clock, *app.residue));
  LogCapture log;
  run_banner_action(app, app.banners[0], app.banners[0].actions[0]);
  EXPECT_TRUE(log.contains("INFO tarn::ui::manage::components: 已清理残留配置"));
  EXPECT_FALSE(app.residue);
  EXPECT_TRUE(app.banners.empty());
  const std::string after = read_file(home / ".claude/settings.json");
  EXPECT_EQ(after.find("glm-4.6"), std::string::npos);
}

TEST_F(BannersTest, AFailedCleaningIsLoggedAndKeepsTheLeftovers) {
  std::filesystem::create_directories(home / ".claude");
  write_file(home / ".claude/settings.json", R"({"env":{"ANTHROPIC_DEFAULT_SONNET_MODEL":"glm-4.6"}})");
  app.residue = ResidualModels{{"ANTHROPIC_DEFAULT_SONNET_MODEL", "glm-4.6"}};
  push_banner(app, banner_config_conflict(app.clock, *app.residue));
  LogCapture log;
  {
    // The writer's temporary file cannot be made in a read-only directory.
    ::chmod((home / ".claude").c_str(), 0555);
    testing::PermissionChecksApply checked;
    run_banner_action(app, app.banners[0], app.banners[0].actions[0]);
  }
  EXPECT_TRUE(log.contains("ERROR tarn::ui::manage::components: 清理残留配置失败: "));
  EXPECT_TRUE(app.residue);
  EXPECT_TRUE(app.banners.empty());
}

TEST_F(BannersTest, ATimedBannerStaysAsDrawnUntilItsFadeBeginsThenChangesEveryFrame) {
  using namespace std::chrono_literals;
  const Banner saved = banner_saved(app.clock);  // five seconds
  EXPECT_EQ(banner_next_change(saved, clock.now),
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<float>(4.7f)));
  clock.advance(4.0);
  EXPECT_EQ(banner_next_change(saved, clock.now),
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<float>(4.7f)) - 4s);
  clock.advance(0.8);
  EXPECT_EQ(banner_next_change(saved, clock.now), 0s) << "fading";
  EXPECT_GT(banner_fade(saved, clock.now), 0.0f);
  EXPECT_FALSE(banner_next_change(banner_failed_test(app.clock, "p"), clock.now)) << "a persistent banner stays";
}

// ---------------- drawn ----------------

class DrawnBannersTest : public BannersTest {
 protected:
  HeadlessGui gui;
};

TEST_F(DrawnBannersTest, AtMostFiveAreasAreDrawnAndExpiredBannersGo) {
  for (int i = 0; i < 6; ++i) push_banner(app, banner_success(app.clock, "第" + std::to_string(i) + "条"));
  gui.frames(app, 2);
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(HeadlessGui::active(("banner_area##" + std::to_string(k)).c_str())) << k;
  EXPECT_FALSE(HeadlessGui::active("banner_area##5"));
  ImGuiWindow* first = HeadlessGui::window("banner_area##0");
  ImGuiWindow* second = HeadlessGui::window("banner_area##1");
  EXPECT_FLOAT_EQ(first->Pos.x, (680.0f - 420.0f) / 2);
  EXPECT_FLOAT_EQ(first->Pos.y, 8.0f);
  EXPECT_FLOAT_EQ(second->Pos.y, 68.0f);
  EXPECT_FLOAT_EQ(first->Size.x, 420.0f);

  clock.advance(3.0);
  gui.frame(app);
  EXPECT_TRUE(app.banners.empty());
  EXPECT_FALSE(HeadlessGui::active("banner_area##0"));
}

TEST_F(DrawnBannersTest, TheCloseButtonClosesAndTheActionButtonActs) {
  const Banner closed = banner_saved(app.clock);
  push_banner(app, closed);
  gui.frames(app, 2);
  ASSERT_TRUE(gui.click_widget(app, "banner_area##0", ("x##close_" + closed.id).c_str()));
  EXPECT_TRUE(app.banners.empty());
  EXPECT_EQ(app.dismissed_banner_ids, std::vector<std::string>{closed.id});

  // "使用" uses the selected profile and removes the banner, which is not remembered as closed.
  app.config.profiles.push_back(make_profile("p1", "我的配置"));
  app.selected_id = "p1";
  const Banner used = banner_saved(app.clock);
  push_banner(app, used);
  gui.frames(app, 2);
  ASSERT_TRUE(gui.click_widget(app, "banner_area##0", ("使用##" + used.id + "_use").c_str()));
  EXPECT_EQ(app.config.active, "p1");
  EXPECT_TRUE(std::none_of(app.banners.begin(), app.banners.end(), [&](const Banner& b) { return b.id == used.id; }));
  EXPECT_EQ(app.dismissed_banner_ids, std::vector<std::string>{closed.id});
}

TEST_F(DrawnBannersTest, ButtonsGoOnceTheBannerIsHalfFaded) {
  Banner b = banner_saved(app.clock);
  push_banner(app, b);
  gui.frames(app, 2);
  clock.advance(5.0 - 0.1);  // fade 2/3
  gui.frames(app, 2);
  // The close button is gone: nothing of the area takes the click.
  EXPECT_FALSE(gui.click_widget(app, "banner_area##0", ("x##close_" + b.id).c_str()));
  ImGuiWindow* area = HeadlessGui::window("banner_area##0");
  ASSERT_NE(area, nullptr);
  gui.click(app, ImVec2(area->Pos.x + area->Size.x - 16 - 8, area->Pos.y + area->Size.y / 2));
  EXPECT_TRUE(app.dismissed_banner_ids.empty());
}

TEST_F(DrawnBannersTest, TheFrameAsksForTheMomentTheFirstShownBannerChanges) {
  using namespace std::chrono_literals;
  push_banner(app, banner_failed_test(app.clock, "p"));
  gui.frame(app);
  EXPECT_FALSE(ui_context()->redraw_after) << "persistent banners ask for nothing";

  push_banner(app, banner_deleted(app.clock));  // three seconds, its fade from 2.7 s
  clock.advance(1.0);
  push_banner(app, banner_saved(app.clock));  // five seconds, its fade 4.7 s from now
  gui.frame(app);
  ASSERT_TRUE(ui_context()->redraw_after);
  EXPECT_EQ(*ui_context()->redraw_after, banner_next_change(app.banners[1], clock.now));
  EXPECT_GT(*ui_context()->redraw_after, 1600ms);
  EXPECT_LT(*ui_context()->redraw_after, 1800ms);

  clock.advance(1.8);  // "已删除" fades
  gui.frame(app);
  EXPECT_EQ(ui_context()->redraw_after, std::chrono::steady_clock::duration::zero());
  clock.advance(0.3);  // and is gone: the next change is the other's fade
  gui.frame(app);
  ASSERT_EQ(app.banners.size(), 2u);
  EXPECT_EQ(ui_context()->redraw_after, banner_next_change(app.banners[0], clock.now));
}

}  // namespace
}  // namespace vesk::testing
