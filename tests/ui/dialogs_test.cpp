// The delete dialog (keys, buttons, backdrop, the delete itself), the welcome dialog's states and
// the import of detected settings: the profile per channel, settings that the profile cannot
// express, and the failures that put the list back.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/claude.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "core/providers.h"
#include "headless.h"
#include "support/temp_home.h"
#include "ui/manage/banner_strip.h"
#include "ui/manage/banners.h"
#include "ui/manage/content.h"
#include "ui/manage/dialogs.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/selection.h"
#include "ui/manage/settings_import.h"
#include "ui/manage/theme.h"
#include "ui/manage/ui_context.h"

namespace vesk::testing {
namespace {

using namespace ui;
using AC = AuthChannel;

// ---------------- delete ----------------

class DeleteDialogTest : public ::testing::Test {
 protected:
  DeleteDialogTest()
      : app(ManageApp::create(config_of({make_profile("a", "甲", AC::Glm, "k"), make_profile("b", "乙", AC::Glm, "k"),
                                         make_profile("c", "丙", AC::Glm, "k")},
                                        "a"),
                              false, world.services())) {
    clock.install(app.clock);
  }

  void open_on(const std::string& id) {
    app.selected_id = id;
    request_delete_selected(app);
    ASSERT_TRUE(app.delete_dialog_open);
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& p : app.config.profiles) out.push_back(p.id);
    return out;
  }

  TempHome home;
  FakeWorld world;
  FakeClock clock;
  HeadlessGui gui;
  ManageApp app;
};

TEST_F(DeleteDialogTest, EnterRightAwayCancels) {
  open_on("b");
  gui.frame(app);
  app.keys.push(press(SDLK_RETURN));
  gui.frame(app);
  EXPECT_FALSE(app.delete_dialog_open);
  EXPECT_FALSE(app.pending_delete_id);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(DeleteDialogTest, TabThenEnterInOneFrameDeletes) {
  open_on("b");
  gui.frame(app);
  app.keys.push(press(SDLK_TAB));
  app.keys.push(press(SDLK_RETURN));
  gui.frame(app);
  EXPECT_FALSE(app.delete_dialog_open);
  EXPECT_EQ(app.delete_focus, 0u);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(app.selected_id, "a") << "the deleted selection moves to the active profile";
  ASSERT_FALSE(app.banners.empty());
  EXPECT_EQ(app.banners[0].message, "已删除");
  EXPECT_EQ(app.banners[0].duration, 3.0f);
  auto stored = load_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->profiles.size(), 2u);
}

TEST_F(DeleteDialogTest, ShiftTabAndSpaceDeleteAndTheKeysLeaveTheInput) {
  open_on("c");
  gui.frame(app);
  app.keys.push(press(SDLK_TAB, platform::Modifiers{.shift = true}));
  gui.frame(app);
  EXPECT_EQ(app.delete_focus, 1u);
  app.keys.push(press(SDLK_SPACE));
  gui.frame(app);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DeleteDialogTest, EscapeCancelsWhateverTheFocusAndWinsOverADelete) {
  open_on("b");
  app.delete_focus = 1;
  app.keys.push(press(SDLK_ESCAPE, platform::Modifiers{.command = true}));
  app.keys.push(press(SDLK_RETURN));
  // A cancel by key draws nothing, so the dialog runs here outside a frame.
  show_delete_dialog(app);
  EXPECT_FALSE(app.delete_dialog_open);
  EXPECT_FALSE(app.pending_delete_id);
  EXPECT_EQ(app.delete_focus, 0u);
  EXPECT_EQ(ids().size(), 3u);
  // Escape with a modifier stays in the input; the plain Enter is taken.
  EXPECT_NE(app.keys.find(SDLK_ESCAPE), nullptr);
  EXPECT_EQ(app.keys.find(SDLK_RETURN), nullptr);
}

TEST_F(DeleteDialogTest, DeletingAnotherProfileKeepsTheSelection) {
  app.selected_id = "c";
  app.pending_delete_id = "b";
  delete_pending_profile(app);
  EXPECT_EQ(app.selected_id, "c");
  EXPECT_FALSE(app.pending_delete_id);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(DeleteDialogTest, AFailedSaveKeepsTheProfileOutOfTheWindowOnly) {
  app.selected_id = "b";
  app.pending_delete_id = "b";
  write_file(home / ".vesk", "a file where the directory belongs");
  LogCapture log;
  delete_pending_profile(app);
  EXPECT_TRUE(log.contains("ERROR tarn::ui::manage::dialogs: 删除失败: "));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(app.selected_id, "b");
  EXPECT_TRUE(app.banners.empty());
}

TEST_F(DeleteDialogTest, TheBackdropAndTheButtonsAreClickable) {
  open_on("b");
  gui.frames(app, 3);
  ASSERT_TRUE(HeadlessGui::active("delete_dialog"));
  // A click outside the card cancels.
  gui.click(app, ImVec2(5, 5));
  EXPECT_FALSE(app.delete_dialog_open);
  EXPECT_EQ(ids().size(), 3u);

  open_on("b");
  gui.frames(app, 3);
  ASSERT_TRUE(gui.click_widget(app, "delete_dialog", "删除##delete_confirm"));
  EXPECT_FALSE(app.delete_dialog_open);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(DeleteDialogTest, ItLiesAboveTheContentAndTheBanners) {
  push_banner(app, banner_failed_test(app.clock, "a"));
  open_on("b");
  gui.frames(app, 3);
  EXPECT_GT(HeadlessGui::display_index("delete_dialog"), HeadlessGui::display_index("delete_dialog_backdrop"));
  EXPECT_GT(HeadlessGui::display_index("delete_dialog_backdrop"), HeadlessGui::display_index("banner_area##0"));
}

TEST(BrightenLinear, MultipliesInLinearLightAndClamps) {
  EXPECT_EQ(brighten_linear(rgb(0x000000), 1.2f), rgb(0x000000));
  EXPECT_EQ(brighten_linear(rgb(0xFFFFFF), 1.2f), rgb(0xFFFFFF));
  const ImU32 b = brighten_linear(rgb(0xFF3B30), 1.2f);
  EXPECT_EQ(red_of(b), 255);
  EXPECT_GT(green_of(b), 0x3B);
  EXPECT_LT(green_of(b), 0x3B * 1.2 + 2) << "gamma-encoded: less than a plain 20% more";
  EXPECT_EQ(alpha_of(brighten_linear(rgba(0, 0, 0, 100), 1.2f)), 120);
}

// ---------------- welcome ----------------

class WelcomeTest : public ::testing::Test {
 protected:
  TempHome home;
  FakeWorld world;
  HeadlessGui gui;
};

TEST_F(WelcomeTest, WaitsForTheDetectionThenOffersTheStart) {
  world.run_jobs_at_once = false;
  auto app = ManageApp::create(LoadedConfig{}, true, world.services());
  gui.frames(app, 3);
  EXPECT_TRUE(HeadlessGui::active("welcome_dialog"));
  EXPECT_FALSE(app.detection_done);
  EXPECT_EQ(ui_context()->redraw_after, std::chrono::steady_clock::duration::zero()) << "the spinner turns";
  // The detection's thread ends without a message: it counts as nothing found.
  world.pending_jobs.clear();
  gui.frames(app, 3);
  EXPECT_TRUE(app.detection_done);
  EXPECT_FALSE(ui_context()->redraw_after) << "the start button stays as drawn";
  ASSERT_TRUE(gui.click_widget(app, "welcome_dialog", "开始使用##welcome_start"));
  EXPECT_FALSE(app.welcome_open);
  EXPECT_TRUE(app.config.profiles.empty());
}

TEST_F(WelcomeTest, NeitherEscapeNorTheBackdropCloseIt) {
  auto app = ManageApp::create(LoadedConfig{}, true, world.services());
  gui.frames(app, 3);
  app.keys.push(press(SDLK_ESCAPE));
  gui.click(app, ImVec2(5, 5));
  EXPECT_TRUE(app.welcome_open);
}

TEST_F(WelcomeTest, ImportsWhatItFoundInOneClick) {
  DetectedSettings d;
  d.credential = "mm-token";
  d.base_url = "https://api.minimaxi.com/anthropic";
  d.sonnet_model = "MiniMax-M2";
  d.opus_model = "MiniMax-M2";
  d.haiku_model = "MiniMax-M2";
  d.model = "ignored";
  d.auth_channel = AC::Minimax;
  world.detected = std::optional<DetectedSettings>{d};
  auto app = ManageApp::create(LoadedConfig{}, true, world.services());
  gui.frames(app, 3);
  ASSERT_TRUE(app.pending_migration);
  ASSERT_TRUE(gui.click_widget(app, "welcome_dialog", "一键导入##welcome_import"));
  EXPECT_FALSE(app.welcome_open);
  ASSERT_EQ(app.config.profiles.size(), 1u);
  const Profile& p = app.config.profiles[0];
  EXPECT_EQ(p.name, "导入的配置");
  EXPECT_EQ(p.auth_channel, AC::Minimax);
  EXPECT_FALSE(p.default_model);
  EXPECT_EQ(p.sonnet_model, "MiniMax-M2");
  EXPECT_EQ(app.selected_id, p.id);
  EXPECT_EQ(app.active_id_cache, p.id);
  EXPECT_EQ(app.config.active, p.id);
  EXPECT_NE(read_file(settings_path(home)).find("mm-token"), std::string::npos);
}

TEST_F(WelcomeTest, StartingFromScratchForgetsTheFind) {
  DetectedSettings d;
  d.credential = "sk-ant-x";
  d.auth_channel = AC::AnthropicKey;
  world.detected = std::optional<DetectedSettings>{d};
  auto app = ManageApp::create(LoadedConfig{}, true, world.services());
  gui.frames(app, 3);
  ASSERT_TRUE(gui.click_widget(app, "welcome_dialog", "从头开始##welcome_fresh"));
  EXPECT_FALSE(app.welcome_open);
  EXPECT_FALSE(app.pending_migration);
  EXPECT_TRUE(app.config.profiles.empty());
}

TEST(DetectedBoxLine, ByChannel) {
  EXPECT_EQ(detected_box_line(AC::AnthropicKey), "检测到 Claude API Key 配置");
  EXPECT_EQ(detected_box_line(AC::AnthropicManualOAuth), "检测到 Claude 订阅配置");
  EXPECT_EQ(detected_box_line(AC::Minimax), "检测到 MiniMax 配置");
  EXPECT_EQ(detected_box_line(AC::Glm), "检测到智谱 GLM 配置");
  EXPECT_EQ(detected_box_line(AC::Custom), "检测到自定义配置");
}

// ---------------- the imported profile ----------------

struct MappingCase {
  AC channel;
  bool anthropic;  // the default model comes from the settings, the tier models do not
};

void PrintTo(const MappingCase& c, std::ostream* os) { *os << auth_channel_debug(c.channel); }

class ImportMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ImportMapping, TakesTheFieldsOfTheChannel) {
  const auto& c = GetParam();
  DetectedSettings d;
  d.credential = "cred";
  d.base_url = "https://x.example";
  d.model = "root-model";
  d.anthropic_model = "env-model";
  d.sonnet_model = "s";
  d.opus_model = "o";
  d.haiku_model = "h";
  d.auth_channel = c.channel;
  const auto at =
      std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + std::chrono::milliseconds(999));
  const Profile p = imported_profile(d, at);
  EXPECT_EQ(p.id, "imported_1700000000");
  EXPECT_EQ(p.name, "导入的配置");
  EXPECT_EQ(p.auth_channel, c.channel);
  EXPECT_EQ(p.credential, "cred");
  EXPECT_EQ(p.base_url, "https://x.example");
  EXPECT_FALSE(p.test_status);
  EXPECT_FALSE(p.config_hash);
  if (c.anthropic) {
    EXPECT_EQ(p.default_model, "root-model");
    EXPECT_FALSE(p.sonnet_model);
    EXPECT_FALSE(p.opus_model);
    EXPECT_FALSE(p.haiku_model);
    d.model.reset();
    EXPECT_EQ(imported_profile(d, at).default_model, "env-model");
  } else {
    EXPECT_FALSE(p.default_model);
    EXPECT_EQ(p.sonnet_model, "s");
    EXPECT_EQ(p.opus_model, "o");
    EXPECT_EQ(p.haiku_model, "h");
  }
}

INSTANTIATE_TEST_SUITE_P(Channels, ImportMapping,
                         ::testing::Values(MappingCase{AC::AnthropicKey, true},
                                           MappingCase{AC::AnthropicSubscription, true},
                                           MappingCase{AC::AnthropicManualOAuth, true}, MappingCase{AC::Minimax, false},
                                           MappingCase{AC::Glm, false}, MappingCase{AC::Custom, false}));

TEST(ImportedProfile, AClockBeforeTheEpochGivesIdZero) {
  const auto before = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  EXPECT_EQ(imported_profile(DetectedSettings{}, before).id, "imported_0");
}

// ---------------- import_detected_config ----------------

class ImportTest : public ::testing::Test {
 protected:
  ManageApp open(std::vector<Profile> profiles, std::optional<std::string> active) {
    auto app = ManageApp::create(config_of(std::move(profiles), std::move(active)), false, world.services());
    clock.install(app.clock);
    return app;
  }

  static DetectedSettings detected(AC channel, std::string credential, std::optional<std::string> base_url) {
    DetectedSettings d;
    d.credential = std::move(credential);
    d.base_url = std::move(base_url);
    d.auth_channel = channel;
    return d;
  }

  std::string imported_id() const {
    return "imported_" +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(clock.wall.time_since_epoch()).count());
  }

  TempHome home;
  FakeWorld world;
  FakeClock clock;
};

TEST_F(ImportTest, WithoutPendingSettingsNothingHappens) {
  auto app = open({make_profile("a", "A", AC::Glm, "k")}, "a");
  import_detected_config(app);
  EXPECT_EQ(app.config.profiles.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(settings_path(home)));
}

TEST_F(ImportTest, AddsMakesActiveWritesAndSaves) {
  const std::string settings = R"({"env":{"ANTHROPIC_API_KEY":"sk-ant-new"},"model":"opus"})";
  write_settings(home, settings);
  auto app = open({make_profile("a", "A", AC::Glm, "k")}, "a");
  DetectedSettings d = detected(AC::AnthropicKey, "sk-ant-new", std::nullopt);
  d.model = "opus";
  app.pending_migration = d;
  app.welcome_open = true;
  LogCapture log;
  import_detected_config(app);
  EXPECT_FALSE(app.pending_migration);
  ASSERT_EQ(app.config.profiles.size(), 2u);
  EXPECT_EQ(app.config.active, imported_id());
  EXPECT_EQ(app.selected_id, imported_id());
  EXPECT_EQ(app.active_id_cache, imported_id());
  EXPECT_EQ(app.settings_mtime_cache, settings_json_mtime());
  EXPECT_FALSE(app.welcome_open);
  EXPECT_TRUE(app.banners.empty()) << "an import shows no banner";
  EXPECT_TRUE(log.contains("Claude 配置已写入"));
  auto stored = load_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->active, imported_id());
  EXPECT_EQ(stored->profiles[1].default_model, "opus");
  EXPECT_NE(read_file(settings_path(home)).find("sk-ant-new"), std::string::npos);
}

// ---------------- settings no profile can hold ----------------

struct RefusalCase {
  const char* name;
  AC channel;
  std::optional<std::string> base_url;
  std::optional<std::string> reason;  // none: the import goes ahead
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ImportRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Every shape of settings the detection reports, and whether the profile an import builds from
// them writes the same settings back.
TEST_P(ImportRefusal, OnlyWhenTheImportedProfileWouldWriteOtherSettings) {
  const RefusalCase& c = GetParam();
  DetectedSettings d;
  d.credential = "cred";
  d.base_url = c.base_url;
  d.auth_channel = c.channel;
  d.model = "m";
  d.sonnet_model = "s";
  EXPECT_EQ(import_refusal(d, imported_profile(d, std::chrono::system_clock::now())), c.reason);
}

const std::string RELAY = "https://relay.example/v1";

INSTANTIATE_TEST_SUITE_P(
    Shapes, ImportRefusal,
    ::testing::Values(
        RefusalCase{"api_key", AC::AnthropicKey, std::nullopt, std::nullopt},
        RefusalCase{"api_key_with_a_base_url", AC::AnthropicKey, RELAY, "该配置带有 vesk 无法保存的 Base URL"},
        RefusalCase{"oauth_token", AC::AnthropicManualOAuth, std::nullopt, std::nullopt},
        RefusalCase{"oauth_token_with_a_base_url", AC::AnthropicManualOAuth, RELAY,
                    "该配置带有 vesk 无法保存的 Base URL"},
        RefusalCase{"minimax_mainland", AC::Minimax, std::string(MINIMAX_CN_ENDPOINT), std::nullopt},
        RefusalCase{"minimax_international", AC::Minimax, std::string(MINIMAX_INTL_ENDPOINT), std::nullopt},
        RefusalCase{"minimax_other_path", AC::Minimax, std::string("https://api.minimax.io/v1/"), std::nullopt},
        RefusalCase{"glm", AC::Glm, std::string(GLM_ENDPOINT), std::nullopt},
        RefusalCase{"glm_on_another_endpoint", AC::Glm, std::string("https://open.bigmodel.cn/api/coding/paas/v4"),
                    "vesk 的智谱 GLM 配置只能使用官方 Base URL"},
        RefusalCase{"glm_endpoint_with_a_slash", AC::Glm, std::string(GLM_ENDPOINT) + "/",
                    "vesk 的智谱 GLM 配置只能使用官方 Base URL"},
        RefusalCase{"custom", AC::Custom, RELAY, std::nullopt},
        RefusalCase{"custom_without_a_base_url", AC::Custom, std::nullopt, std::nullopt},
        RefusalCase{"custom_with_an_empty_base_url", AC::Custom, std::string(), std::nullopt}));

struct RefusedCase {
  const char* name;
  const char* settings;
  AC channel;
  const char* credential;
  const char* base_url;
  const char* banner;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ImportRefused : public ImportTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ImportRefused, AddsAndWritesNothingAndSaysWhy) {
  const auto& c = GetParam();
  write_settings(home, c.settings);
  const Profile a = make_profile("a", "A", AC::Glm, "k");
  ASSERT_TRUE(save_config(Config{{a}, std::string("a")}));
  const std::string toml = read_file(*profiles_toml_path());
  auto app = open({a}, "a");
  const DetectedSettings d = detected(c.channel, c.credential, std::string(c.base_url));
  app.pending_migration = d;
  push_banner(app, banner_migration_detected(app.clock, d));
  app.welcome_open = true;
  LogCapture log;
  import_detected_config(app);

  EXPECT_EQ(read_file(settings_path(home)), c.settings);
  EXPECT_EQ(read_file(*profiles_toml_path()), toml);
  EXPECT_EQ(app.config.profiles, std::vector<Profile>{a});
  EXPECT_EQ(app.config.active, "a");
  EXPECT_FALSE(app.pending_migration);
  EXPECT_FALSE(app.welcome_open);
  EXPECT_TRUE(log.contains(std::string("ERROR tarn::ui::manage::dialogs: 导入失败 - ") +
                           std::string(c.banner).substr(std::string("无法导入：").size())))
      << log.joined();
  ASSERT_EQ(app.banners.size(), 1u);
  EXPECT_EQ(app.banners[0].message, c.banner);
  EXPECT_EQ(app.banners[0].kind, BannerKind::Error);
  EXPECT_FALSE(app.banners[0].duration) << "it stays until closed";
  EXPECT_TRUE(app.banners[0].actions.empty());
  // The same settings reported again in this window bring no second offer.
  push_banner(app, banner_migration_detected(app.clock, d));
  EXPECT_EQ(app.banners.size(), 1u);
}

// Settings no profile can hold, as Claude Code's settings file has them.
const RefusedCase REFUSED[] = {
    RefusedCase{"api_key_on_a_relay",
                R"({"env":{"ANTHROPIC_API_KEY":"sk-ant-k","ANTHROPIC_BASE_URL":"https://relay.example"}})",
                AC::AnthropicKey, "sk-ant-k", "https://relay.example", "无法导入：该配置带有 vesk 无法保存的 Base URL"},
    RefusedCase{"oauth_token_on_a_relay",
                R"({"env":{"ANTHROPIC_BASE_URL":"https://relay.example","CLAUDE_CODE_OAUTH_TOKEN":"oat-1"}})",
                AC::AnthropicManualOAuth, "oat-1", "https://relay.example",
                "无法导入：该配置带有 vesk 无法保存的 Base URL"},
    RefusedCase{
        "glm_on_another_endpoint",
        R"({"env":{"ANTHROPIC_AUTH_TOKEN":"glm-k","ANTHROPIC_BASE_URL":"https://open.bigmodel.cn/api/coding/paas/v4"}})",
        AC::Glm, "glm-k", "https://open.bigmodel.cn/api/coding/paas/v4",
        "无法导入：vesk 的智谱 GLM 配置只能使用官方 Base URL"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImportRefused, ::testing::ValuesIn(REFUSED));

// Two openings of the window over settings no profile can hold, the way the program runs them:
// the detection's answer raises the offer, the banner's button imports.
TEST_F(ImportTest, TheNextOpeningAfterARefusedImportAddsNothingAndOffersOnce) {
  write_settings(home, R"({"env":{"ANTHROPIC_API_KEY":"sk-ant-k","ANTHROPIC_BASE_URL":"https://relay.example"}})");
  ASSERT_TRUE(save_config(Config{{make_profile("a", "A", AC::Glm, "k")}, std::string("a")}));
  const std::string toml = read_file(*profiles_toml_path());
  world.detected = detect_current_settings();
  HeadlessGui gui;
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    auto loaded = load_config();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->profiles.size(), 1u) << "no profile added by the refused import";
    auto app = ManageApp::create(*loaded, false, world.services());
    gui.frames(app, 2);
    const auto offer = std::find_if(app.banners.begin(), app.banners.end(),
                                    [](const Banner& b) { return b.id == MIGRATION_BANNER_ID; });
    ASSERT_NE(offer, app.banners.end());
    const Banner banner = *offer;
    run_banner_action(app, banner, banner.actions[0]);
    gui.frames(app, 3);
    ASSERT_EQ(app.banners.size(), 1u);
    EXPECT_EQ(app.banners[0].id, IMPORT_REFUSED_BANNER_ID);
    EXPECT_EQ(app.config.profiles.size(), 1u);
    EXPECT_EQ(read_file(*profiles_toml_path()), toml);
  }
}

// A first run over settings no profile can hold: the welcome dialog greets as when nothing was
// found, and the log says why.
class WelcomeOverRefusedSettings : public ImportTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(WelcomeOverRefusedSettings, OffersTheStartAloneAndLogsWhy) {
  const auto& c = GetParam();
  write_settings(home, c.settings);
  world.detected = detect_current_settings();
  ASSERT_TRUE(world.detected && *world.detected);
  LogCapture log;
  HeadlessGui gui;
  auto app = ManageApp::create(LoadedConfig{{}, std::nullopt, true}, true, world.services());
  gui.frames(app, 3);
  ASSERT_TRUE(app.welcome_open);
  EXPECT_TRUE(app.detection_done);
  EXPECT_FALSE(app.pending_migration);
  ImGuiWindow* dialog = HeadlessGui::window("welcome_dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(gui.widget_rect(app, dialog, HeadlessGui::id_in(dialog, {"一键导入##welcome_import"})));
  const std::string reason = std::string(c.banner).substr(std::string("无法导入：").size());
  EXPECT_EQ(log.count("INFO tarn::ui::manage::dialogs: 不提供一键导入 - " + reason), 1u) << log.joined();

  ASSERT_TRUE(gui.click_widget(app, "welcome_dialog", "开始使用##welcome_start"));
  EXPECT_FALSE(app.welcome_open);
  EXPECT_TRUE(app.banners.empty()) << "nothing was refused";
  EXPECT_TRUE(app.config.profiles.empty());
  EXPECT_FALSE(std::filesystem::exists(*profiles_toml_path()));
  EXPECT_EQ(read_file(settings_path(home)), c.settings);
}

INSTANTIATE_TEST_SUITE_P(Cases, WelcomeOverRefusedSettings, ::testing::ValuesIn(REFUSED),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ImportTest, AFailedWriteRestoresTheActiveProfileAndTheOneReplaced) {
  write_settings(home, "{ not json");
  Profile earlier = make_profile(imported_id(), "早先导入的", AC::Glm, "old-token");
  auto app = open({make_profile("a", "A", AC::Glm, "k"), earlier}, "a");
  app.pending_migration = detected(AC::Custom, "new-token", std::nullopt);
  app.welcome_open = true;
  LogCapture log;
  import_detected_config(app);
  EXPECT_TRUE(log.contains("ERROR tarn::ui::manage::dialogs: 导入失败 - 写入 settings.json 错误: "));
  ASSERT_EQ(app.config.profiles.size(), 2u);
  EXPECT_EQ(app.config.profiles[1], earlier);
  EXPECT_EQ(app.config.active, "a");
  EXPECT_TRUE(app.welcome_open);
  EXPECT_FALSE(std::filesystem::exists(*profiles_toml_path()));

  // Without a replaced profile the new one simply goes again.
  app.pending_migration = detected(AC::Custom, "new-token", std::nullopt);
  clock.wall += std::chrono::seconds(1);
  import_detected_config(app);
  ASSERT_EQ(app.config.profiles.size(), 2u);
  EXPECT_EQ(app.config.active, "a");
}

TEST_F(ImportTest, AFailedSaveKeepsTheImportedProfileActive) {
  auto app = open({make_profile("a", "A", AC::Glm, "k")}, "a");
  app.pending_migration = detected(AC::Custom, "new-token", std::nullopt);
  app.welcome_open = true;
  write_file(home / ".vesk", "a file where the directory belongs");
  LogCapture log;
  import_detected_config(app);
  EXPECT_TRUE(log.contains("ERROR tarn::ui::manage::dialogs: 导入失败 - 保存配置错误: "));
  EXPECT_EQ(app.config.active, imported_id());
  EXPECT_TRUE(app.welcome_open);
  EXPECT_NE(read_file(settings_path(home)).find("new-token"), std::string::npos);
}

TEST_F(ImportTest, TwoImportsInOneSecondReplaceTheFirst) {
  auto app = open({}, std::nullopt);
  app.pending_migration = detected(AC::Custom, "first", std::nullopt);
  import_detected_config(app);
  app.pending_migration = detected(AC::Custom, "second", std::nullopt);
  import_detected_config(app);
  ASSERT_EQ(app.config.profiles.size(), 1u);
  EXPECT_EQ(app.config.profiles[0].credential, "second");
}

TEST_F(ImportTest, AFailedWriteLeavesTheCleaningOffer) {
  write_settings(home, "{ not json");
  auto app = open({make_profile("a", "A", AC::AnthropicSubscription, "")}, "a");
  app.residue = ResidualModels{{"model", "glm-4.7"}};
  push_banner(app, banner_config_conflict(app.clock, *app.residue));
  app.pending_migration = detected(AC::Custom, "new-token", std::nullopt);
  import_detected_config(app);
  ASSERT_EQ(app.banners.size(), 1u);
  EXPECT_EQ(app.banners[0].id, CONFLICT_BANNER_ID);
  EXPECT_TRUE(app.residue);
}

TEST_F(ImportTest, TheImportBannerImportsAndAnImportDropsTheCleaningOffer) {
  auto app = open({make_profile("a", "A", AC::AnthropicSubscription, "")}, "a");
  const DetectedSettings d = detected(AC::Glm, "glm-k", "https://open.bigmodel.cn/api/anthropic");
  app.pending_migration = d;
  push_banner(app, banner_migration_detected(app.clock, d));
  app.residue = ResidualModels{{"model", "glm-4.7"}};
  push_banner(app, banner_config_conflict(app.clock, *app.residue));
  const Banner import_banner = app.banners[1];
  run_banner_action(app, import_banner, import_banner.actions[0]);
  EXPECT_TRUE(app.banners.empty());
  EXPECT_FALSE(app.residue);
  EXPECT_EQ(app.config.active, imported_id());
  EXPECT_EQ(app.active_id_cache, imported_id());
}

}  // namespace
}  // namespace vesk::testing
