// Switching from the window: the restart hints, the fingerprint backfill, the three failure
// paths, the caches, the "use" sequence with its test hints, and the leftover offer that a switch
// or a change of the settings makes stale.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/claude.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "headless.h"
#include "support/temp_home.h"
#include "ui/manage/banner_strip.h"
#include "ui/manage/banners.h"
#include "ui/manage/detections.h"
#include "ui/manage/job_results.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/switching.h"

namespace vesk::testing {
namespace {

using namespace ui;
using AC = AuthChannel;

std::vector<std::string> banner_ids(const ManageApp& app) {
  std::vector<std::string> ids;
  for (const auto& b : app.banners) ids.push_back(b.id);
  return ids;
}

// Every profile made here is named "配置", which is the name the fingerprint backfill test expects
// in its debug line. Subscription profiles get an empty credential and the others get "key-1".
// Only Custom gets a base URL.
Profile profile_of(std::string id, AC channel) {
  Profile p = make_profile(std::move(id), "配置", channel, channel == AC::AnthropicSubscription ? "" : "key-1");
  if (channel == AC::Custom) p.base_url = "https://relay.example/anthropic";
  return p;
}

// ---------------- the hint matrix ----------------

struct HintCase {
  // An empty old channel means no profile was active before the switch.
  std::optional<AC> old_channel;
  AC new_channel;
  // An empty hint means the switch should raise no banner.
  std::optional<std::string_view> hint;
};

// Names each row by its two channels, such as "none -> ...", so a failing row in the matrix can be
// found.
void PrintTo(const HintCase& c, std::ostream* os) {
  *os << (c.old_channel ? auth_channel_debug(*c.old_channel) : "none") << " -> " << auth_channel_debug(c.new_channel);
}

class Hints : public ::testing::TestWithParam<HintCase> {};

// The rows pin these rules: no previous channel or the same channel gives no hint, and leaving the
// subscription for any other channel asks to log out first. Moving among Minimax, Glm and Custom
// needs nothing, entering the subscription asks for a login after the restart, and the listed
// moves that involve AnthropicKey or AnthropicManualOAuth ask for a restart.
TEST_P(Hints, ByTheChannelsBeforeAndAfter) {
  const auto& c = GetParam();
  EXPECT_EQ(restart_hint(c.old_channel, c.new_channel), c.hint);
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, Hints,
    ::testing::Values(HintCase{std::nullopt, AC::Minimax, std::nullopt},
                      HintCase{std::nullopt, AC::AnthropicSubscription, std::nullopt},
                      HintCase{AC::Glm, AC::Glm, std::nullopt},
                      HintCase{AC::AnthropicSubscription, AC::AnthropicSubscription, std::nullopt},
                      HintCase{AC::AnthropicSubscription, AC::AnthropicKey, HINT_LOGOUT_FIRST},
                      HintCase{AC::AnthropicSubscription, AC::Minimax, HINT_LOGOUT_FIRST},
                      HintCase{AC::AnthropicSubscription, AC::AnthropicManualOAuth, HINT_LOGOUT_FIRST},
                      HintCase{AC::Minimax, AC::Glm, std::nullopt}, HintCase{AC::Glm, AC::Custom, std::nullopt},
                      HintCase{AC::Custom, AC::Minimax, std::nullopt},
                      HintCase{AC::AnthropicKey, AC::Minimax, HINT_RESTART},
                      HintCase{AC::AnthropicManualOAuth, AC::Custom, HINT_RESTART},
                      HintCase{AC::AnthropicKey, AC::AnthropicSubscription, HINT_LOGIN_AFTER_RESTART},
                      HintCase{AC::Glm, AC::AnthropicSubscription, HINT_LOGIN_AFTER_RESTART},
                      HintCase{AC::Minimax, AC::AnthropicKey, HINT_RESTART},
                      HintCase{AC::AnthropicKey, AC::AnthropicManualOAuth, HINT_RESTART}));

// ---------------- switch_profile ----------------

class SwitchTest : public ::testing::Test {
 protected:
  // The fake clock is installed into the app's clock straight after creation, before any test step
  // runs.
  ManageApp open(std::vector<Profile> profiles, std::optional<std::string> active) {
    auto app = ManageApp::create(config_of(std::move(profiles), std::move(active)), false, world.services());
    clock.install(app.clock);
    return app;
  }

  // Members are built in declaration order, so the temporary home exists before the world and the
  // clock are built, and it is destroyed after them.
  TempHome home;
  FakeWorld world;
  FakeClock clock;
};

TEST_F(SwitchTest, WritesTheSettingsSavesShowsTheHintAndMarksTheProfileAtOnce) {
  auto app = open({profile_of("k", AC::AnthropicKey), make_profile("m", "MiniMax", AC::Minimax, "mm-token")}, "k");
  LogCapture log;
  switch_profile(app, "m");
  EXPECT_EQ(app.config.active, "m");
  EXPECT_EQ(app.active_id_cache, "m");
  // The cache must equal the settings file's time as it is after the write. The next line rules
  // out both being empty, which would also make this comparison pass.
  EXPECT_EQ(app.settings_mtime_cache, settings_json_mtime());
  EXPECT_TRUE(app.settings_mtime_cache);
  // The MiniMax token inside settings.json shows that the new profile's credential was written
  // there.
  EXPECT_NE(read_file(settings_path(home)).find("mm-token"), std::string::npos);
  auto stored = load_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->active, "m");
  // AnthropicKey to Minimax gives exactly one banner: the restart hint, as Info, lasting 5
  // seconds.
  ASSERT_EQ(app.banners.size(), 1u);
  EXPECT_EQ(app.banners[0].message, HINT_RESTART);
  EXPECT_EQ(app.banners[0].kind, BannerKind::Info);
  EXPECT_EQ(app.banners[0].duration, 5.0f);
  EXPECT_EQ(log.count("ERROR"), 0u) << log.joined();
}

// With no active profile the matrix gives no hint, even though "b" is a subscription profile.
TEST_F(SwitchTest, NoHintWithoutAnActiveProfileAndNoneForTheSameChannel) {
  auto app = open({profile_of("a", AC::AnthropicKey), profile_of("b", AC::AnthropicSubscription)}, std::nullopt);
  switch_profile(app, "b");
  EXPECT_TRUE(app.banners.empty());
  EXPECT_EQ(app.config.active, "b");
  switch_profile(app, "b");  // already active: written and saved again, no hint
  EXPECT_TRUE(app.banners.empty());
  EXPECT_EQ(app.active_id_cache, "b");
}

// Neither settings.json nor profiles.toml may come into being, so the id lookup must fail before
// any write or save.
TEST_F(SwitchTest, AnUnknownIdChangesNothing) {
  auto app = open({profile_of("a", AC::AnthropicKey)}, "a");
  switch_profile(app, "zzz");
  EXPECT_EQ(app.config.active, "a");
  EXPECT_FALSE(std::filesystem::exists(settings_path(home)));
  EXPECT_FALSE(std::filesystem::exists(*profiles_toml_path()));
  EXPECT_TRUE(app.banners.empty());
}

TEST_F(SwitchTest, FillsAMissingFingerprintBeforeWritingAndSavesIt) {
  Profile tested = profile_of("t", AC::Glm);
  tested.test_status = TestStatus::Fail;
  auto app = open({profile_of("a", AC::AnthropicKey)}, "a");
  app.config.profiles.push_back(tested);  // added after the window's own backfill
  LogCapture log;
  switch_profile(app, "t");
  // The backfill logs the profile's name, which here is "配置" from profile_of.
  EXPECT_TRUE(log.contains("DEBUG tarn::ui::manage: 补全配置 hash: 配置"));
  // The hash is computed over the profile as pushed, with its Fail status. It must match both in
  // memory and in what was saved to disk.
  EXPECT_EQ(app.config.profiles[1].config_hash, compute_config_hash(tested));
  auto stored = load_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->profiles[1].config_hash, compute_config_hash(tested));
}

struct FailureCase {
  const char* name;
  AC target;
  bool break_settings = false;  // settings.json cannot be parsed
  bool break_save = false;      // the configuration directory is a file
  // Only the start of the expected ERROR line, because the underlying error text follows it.
  const char* line;
  // Whether a banner is still expected after the failure.
  bool hint_shown = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SwitchFailures : public SwitchTest, public ::testing::WithParamInterface<FailureCase> {};

// In all three paths the in-memory active id moves to "b", while both caches keep the values they
// had before the switch.
TEST_P(SwitchFailures, AreLoggedAndLeaveTheActiveIdInMemory) {
  const auto& c = GetParam();
  // The unparsable settings are written before open, so the app opens over them.
  if (c.break_settings) write_settings(home, "{ not json");
  auto app = open({profile_of("a", AC::AnthropicKey), profile_of("b", c.target)}, "a");
  const auto cache = app.active_id_cache;
  const auto mtime = app.settings_mtime_cache;
  // The file is put in place after open, so only the save inside the switch meets it.
  if (c.break_save) write_file(home / ".vesk", "a file where the directory belongs");
  LogCapture log;
  switch_profile(app, "b");
  EXPECT_TRUE(log.contains(c.line)) << log.joined();
  EXPECT_EQ(app.config.active, "b");
  EXPECT_EQ(app.active_id_cache, cache);
  EXPECT_EQ(app.settings_mtime_cache, mtime);
  // Of the three cases, only the save failure expects a banner.
  EXPECT_EQ(!app.banners.empty(), c.hint_shown);
  if (c.break_settings) {
    // A failed settings write leaves the broken file exactly as it was.
    EXPECT_EQ(read_file(settings_path(home)), "{ not json");
  }
  // When settings writing fails, profiles.toml is never created, so the save does not run after a
  // failed write.
  if (!c.break_save) {
    EXPECT_FALSE(std::filesystem::exists(*profiles_toml_path()));
  }
}

// Two cases break the settings and differ only in the target: a subscription target logs its own
// message, and Minimax logs the general one. The third case breaks only the save.
INSTANTIATE_TEST_SUITE_P(Paths, SwitchFailures,
                         ::testing::Values(FailureCase{.name = "subscription",
                                                       .target = AC::AnthropicSubscription,
                                                       .break_settings = true,
                                                       .line = "ERROR tarn::ui::manage: 切换到订阅模式失败: "},
                                           FailureCase{.name = "write",
                                                       .target = AC::Minimax,
                                                       .break_settings = true,
                                                       .line = "ERROR tarn::ui::manage: 切换失败: "},
                                           FailureCase{.name = "save",
                                                       .target = AC::Minimax,
                                                       .break_save = true,
                                                       .line = "ERROR tarn::ui::manage: 保存失败: ",
                                                       .hint_shown = true}));

// ---------------- the predicates ----------------

TEST(Predicates, LastTestCountsOnlyForTheCurrentSettings) {
  Profile p = make_profile("p", "P", AC::Glm, "k");
  // A profile with no test status counts neither as failed nor as passed.
  EXPECT_FALSE(last_test_failed(p));
  EXPECT_FALSE(last_test_passed(p));
  // Fail counts as failed, while Warn and Pass both count as passed, but only while the
  // fingerprint matches the profile.
  for (const auto& [status, failed, passed] :
       {std::tuple{TestStatus::Fail, true, false}, std::tuple{TestStatus::Warn, false, true},
        std::tuple{TestStatus::Pass, false, true}}) {
    p.test_status = status;
    p.config_hash.reset();
    EXPECT_FALSE(last_test_failed(p));
    EXPECT_FALSE(last_test_passed(p));
    // A hash taken over the current profile is what makes the stored outcome count.
    p.config_hash = compute_config_hash(p);
    EXPECT_EQ(last_test_failed(p), failed);
    EXPECT_EQ(last_test_passed(p), passed);
    p.credential = "changed";  // the outcome no longer describes the profile
    EXPECT_FALSE(last_test_failed(p));
    EXPECT_FALSE(last_test_passed(p));
    // Restores the credential so each round starts from the same profile.
    p.credential = "k";
  }
  // An empty first argument always counts as differing; only equal ids give false.
  EXPECT_TRUE(selected_is_not_active(std::nullopt, "a"));
  EXPECT_TRUE(selected_is_not_active("b", "a"));
  EXPECT_FALSE(selected_is_not_active("a", "a"));
}

// ---------------- use ----------------

TEST_F(SwitchTest, UseShowsWhatTheLastTestFound) {
  Profile failed = profile_of("f", AC::Glm);
  failed.test_status = TestStatus::Fail;
  Profile passed = profile_of("p", AC::Minimax);
  passed.test_status = TestStatus::Warn;
  Profile fresh = profile_of("n", AC::Custom);
  Profile oauth = profile_of("o", AC::AnthropicManualOAuth);
  oauth.test_status = TestStatus::Fail;
  auto app = open({failed, passed, fresh, oauth}, "f");
  ASSERT_TRUE(app.config.profiles[0].config_hash);  // filled when the window opened

  use_profile(app, "f");
  // The failed banner's id is "failed_" followed by the profile id, and it targets that profile.
  EXPECT_EQ(banner_ids(app), std::vector<std::string>{"failed_f"});
  EXPECT_EQ(app.banners[0].target.profile_id, "f");

  use_profile(app, "p");  // a passing profile: the failed banner goes, nothing comes
  EXPECT_TRUE(banner_ids(app).empty());

  // An untested profile gets a 6-second suggestion with one "test" action.
  use_profile(app, "n");  // never tested
  ASSERT_EQ(app.banners.size(), 1u);
  EXPECT_EQ(app.banners[0].message, "建议先测试连接");
  EXPECT_EQ(app.banners[0].duration, 6.0f);
  ASSERT_EQ(app.banners[0].actions.size(), 1u);
  EXPECT_EQ(app.banners[0].actions[0].id, "test");
  EXPECT_EQ(app.banners[0].actions[0].label, "测试");

  // Cleared, so only the banners from the next use are checked.
  app.banners.clear();
  use_profile(app, "o");  // an OAuth-token profile never gets a test banner, also after a failed test
  // The loop also passes when no banner is left. It only forbids a banner other than the restart
  // hint.
  for (const auto& b : app.banners) EXPECT_EQ(b.message, HINT_RESTART) << b.id;
  EXPECT_EQ(app.config.active, "o");
}

TEST_F(SwitchTest, UseTakesTheOutcomeBeforeTheSwitchFillsTheFingerprint) {
  auto app = open({profile_of("a", AC::AnthropicKey)}, "a");
  Profile failed = profile_of("f", AC::Glm);
  failed.test_status = TestStatus::Fail;  // no fingerprint yet: the outcome is not known to hold
  app.config.profiles.push_back(failed);
  use_profile(app, "f");
  // The first banner is the untested suggestion rather than a failed banner. This shows the
  // outcome was read while the hash was still missing, before the switch filled it.
  ASSERT_EQ(app.banners.size(), 2u);
  EXPECT_EQ(app.banners[0].message, "建议先测试连接");
  // After use the switch has filled the fingerprint.
  EXPECT_TRUE(app.config.profiles[1].config_hash);
}

// ---------------- the leftover offer ----------------

constexpr const char* SUBSCRIPTION_WITH_LEFTOVERS =
    R"({"env":{"ANTHROPIC_DEFAULT_OPUS_MODEL":"glm-4.7","ANTHROPIC_DEFAULT_SONNET_MODEL":"glm-4.7"},"model":"opus"})";

TEST_F(SwitchTest, ASwitchDropsTheCleaningOffer) {
  write_settings(home, SUBSCRIPTION_WITH_LEFTOVERS);
  // Detection runs on the real file, and its finding is handed to the fake world. From there
  // apply_background_results raises the config_conflict offer.
  world.residue = detect_residual_models();
  ASSERT_TRUE(world.residue);
  auto app = open({profile_of("s", AC::AnthropicSubscription), profile_of("g", AC::Glm)}, "s");
  apply_background_results(app);
  ASSERT_EQ(banner_ids(app), std::vector<std::string>{"config_conflict"});

  // A completed switch away from the subscription clears app.residue and removes the offer. Only
  // the logout hint is left.
  switch_profile(app, "g");
  ASSERT_EQ(app.banners.size(), 1u);
  EXPECT_EQ(app.banners[0].message, HINT_LOGOUT_FIRST);
  EXPECT_FALSE(app.residue);
}

TEST_F(SwitchTest, AFailedWriteLeavesTheCleaningOffer) {
  write_settings(home, SUBSCRIPTION_WITH_LEFTOVERS);
  world.residue = detect_residual_models();
  auto app = open({profile_of("s", AC::AnthropicSubscription), profile_of("g", AC::Glm)}, "s");
  apply_background_results(app);
  // With env not being an object, the switch's settings write fails, so the offer and the residue
  // both stay.
  write_settings(home, R"({"env":"not an object"})");
  switch_profile(app, "g");
  EXPECT_EQ(banner_ids(app), std::vector<std::string>{"config_conflict"});
  EXPECT_TRUE(app.residue);
}

TEST_F(SwitchTest, CleaningLooksAgainAndKeepsAProvidersSettings) {
  write_settings(home, SUBSCRIPTION_WITH_LEFTOVERS);
  world.residue = detect_residual_models();
  auto app = open({profile_of("s", AC::AnthropicSubscription)}, "s");
  apply_background_results(app);
  ASSERT_EQ(app.banners.size(), 1u);
  // A copy by value, because running the action may remove the banner from app.banners.
  const Banner offer = app.banners[0];

  // Meanwhile the settings were pointed at GLM from elsewhere: its token, endpoint and models.
  const std::string glm =
      R"({"env":{"ANTHROPIC_AUTH_TOKEN":"glm-token","ANTHROPIC_BASE_URL":"https://open.bigmodel.cn/api/anthropic",)"
      R"("ANTHROPIC_DEFAULT_SONNET_MODEL":"glm-4.7"}})";
  // Overwritten after detection, so the offer now describes leftovers that are no longer in the
  // file.
  write_settings(home, glm);
  LogCapture log;
  // The first action is the cleaning. It looks at the file again before acting.
  run_banner_action(app, offer, offer.actions[0]);
  // The file is left byte for byte: the fresh look finds nothing to clean and writes nothing.
  EXPECT_EQ(read_file(settings_path(home)), glm);
  EXPECT_TRUE(log.contains("INFO tarn::ui::manage::components: 残留配置已不存在，无需清理"));
  EXPECT_FALSE(log.contains("已清理残留配置"));
  EXPECT_FALSE(app.residue);
  EXPECT_TRUE(app.banners.empty());
}

TEST_F(SwitchTest, CleaningStillCleansLeftoversItFindsAgain) {
  write_settings(home, SUBSCRIPTION_WITH_LEFTOVERS);
  world.residue = detect_residual_models();
  auto app = open({profile_of("s", AC::AnthropicSubscription)}, "s");
  apply_background_results(app);
  // at(0) stops the test with an exception if the offer is missing, instead of reading past the
  // end.
  const Banner offer = app.banners.at(0);
  LogCapture log;
  run_banner_action(app, offer, offer.actions[0]);
  EXPECT_TRUE(log.contains("已清理残留配置"));
  // After a real cleaning no model value "glm-4.7" remains anywhere in settings.json.
  EXPECT_EQ(read_file(settings_path(home)).find("glm-4.7"), std::string::npos);
}

}  // namespace
}  // namespace vesk::testing
