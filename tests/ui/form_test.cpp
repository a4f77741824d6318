// The edit form: its checks in their order, the channel and base URL it saves, the id of a new
// profile, the save, the form's own test and what its outcome may reach, and headless frames of
// the sheet (Enter submits, the provider combo box, the test button, links, the notice).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/claude.h"
#include "core/profiles_store.h"
#include "core/providers.h"
#include "headless.h"
#include "support/temp_home.h"
#include "ui/manage/edit_form.h"
#include "ui/manage/form.h"
#include "ui/manage/job_results.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/sheet.h"
#include "ui/manage/theme.h"
#include "ui/manage/ui_context.h"

namespace vesk::testing {
namespace {

using namespace ui;
using Errors = std::map<std::string, std::string>;

class FormTest : public ::testing::Test {
 protected:
  FormTest() : app(ManageApp::create(LoadedConfig{}, false, services())) { clock.install(app.clock); }

  ManageServices services() {
    ManageServices s = world.services();
    s.show_alert = [this](const std::string& title, const std::string& text, bool informational) {
      alerts.push_back({title, text, informational});
    };
    s.open_url = [this](std::string_view url) { opened.emplace_back(url); };
    return s;
  }

  void fill(std::size_t provider, std::string name = "工作", std::string credential = "secret-key") {
    open_new_profile_form(app);
    choose_provider(app.form, provider);
    app.form.name = std::move(name);
    app.form.credential = std::move(credential);
  }

  // Runs the test the form started with the outcome given.
  void finish_form_test(CheckStatus status) {
    ASSERT_FALSE(world.test_senders.empty());
    world.test_senders.back().send(make_report("temp_test", status));
    apply_background_results(app);
  }

  std::int64_t seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wall.time_since_epoch()).count();
  }

  TempHome home;
  FakeWorld world;
  FakeClock clock;
  std::vector<FakeWorld::Alert> alerts;
  std::vector<std::string> opened;
  ManageApp app;
};

// ---------------- checks ----------------

struct CheckCase {
  const char* name;
  std::function<void(EditForm&)> set;
  Errors errors;
  bool saved;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class FormChecks : public FormTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(FormChecks, InTheirOrder) {
  open_new_profile_form(app);
  GetParam().set(app.form);
  const auto result = validate_and_save_form(app);
  EXPECT_EQ(app.field_errors, GetParam().errors);
  if (GetParam().saved) {
    EXPECT_TRUE(result) << result.error().message();
    EXPECT_EQ(app.config.profiles.size(), 1u);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "请检查表单填写");
    EXPECT_TRUE(app.config.profiles.empty());
    EXPECT_TRUE(app.sheet_open);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormChecks,
    ::testing::Values(
        CheckCase{"empty_form",
                  [](EditForm&) {},
                  {{"name", "请输入配置名称"}, {"channel", "请选择供应商"}, {"credential", "请输入 API 密钥"}},
                  false},
        CheckCase{"blank_name_is_white_space",
                  [](EditForm& f) {
                    f.provider = PROVIDER_GLM;
                    f.name = " \t\u3000";
                    f.credential = "k";
                  },
                  {{"name", "请输入配置名称"}},
                  false},
        CheckCase{"glm_without_a_key_stops_at_the_key",
                  [](EditForm& f) {
                    f.provider = PROVIDER_GLM;
                    f.name = "g";
                    f.credential = "  ";
                  },
                  {{"credential", "请输入 API 密钥"}},
                  false},
        CheckCase{"other_with_blank_key_and_url_shows_both",
                  [](EditForm& f) { f.provider = PROVIDER_OTHER; },
                  {{"name", "请输入配置名称"}, {"credential", "请输入 API 密钥"}, {"base_url", "请输入 Base URL"}},
                  false},
        CheckCase{"other_url_without_a_scheme",
                  [](EditForm& f) {
                    f.provider = PROVIDER_OTHER;
                    f.name = "o";
                    f.credential = "k";
                    f.base_url = "relay.example.com";
                  },
                  {{"base_url", "必须以 http:// 或 https:// 开头"}},
                  false},
        CheckCase{"other_url_with_another_scheme_ends_the_checks",
                  [](EditForm& f) {
                    f.provider = PROVIDER_OTHER;
                    f.credential = "k";
                    f.base_url = "ftp://relay.example.com";
                  },
                  {{"name", "请输入配置名称"}, {"base_url", "必须以 http:// 或 https:// 开头"}},
                  false},
        CheckCase{"other_url_with_spaces_around_the_scheme_passes",
                  [](EditForm& f) {
                    f.provider = PROVIDER_OTHER;
                    f.name = "o";
                    f.credential = "k";
                    f.base_url = "  https://relay.example.com  ";
                  },
                  {},
                  true},
        CheckCase{"oauth_token_without_a_token",
                  [](EditForm& f) {
                    f.provider = PROVIDER_ANTHROPIC;
                    f.auth_method = AUTH_OAUTH_TOKEN;
                    f.name = "t";
                  },
                  {{"credential", "请输入 OAuth Token"}},
                  false},
        CheckCase{"subscription_needs_no_credential",
                  [](EditForm& f) {
                    f.provider = PROVIDER_ANTHROPIC;
                    f.auth_method = AUTH_SUBSCRIPTION;
                    f.name = "s";
                  },
                  {},
                  true}));

// ---------------- what the form saves ----------------

struct ChannelCase {
  std::size_t provider;
  unsigned method;
  unsigned region;
  std::string typed_url;
  AuthChannel channel;
  std::optional<std::string> saved_url;
  std::optional<std::string> tested_url;
};

class FormChannel : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(FormChannel, AndBaseUrlByProviderMethodAndRegion) {
  const ChannelCase& c = GetParam();
  EditForm f;
  f.provider = c.provider;
  f.auth_method = c.method;
  f.minimax_region = c.region;
  f.base_url = c.typed_url;
  EXPECT_EQ(form_channel(f), c.channel);
  EXPECT_EQ(form_base_url(f, false), c.saved_url);
  EXPECT_EQ(form_base_url(f, true), c.tested_url);
}

const std::string GLM(GLM_ENDPOINT);
const std::string CN(MINIMAX_CN_ENDPOINT);
const std::string INTL(MINIMAX_INTL_ENDPOINT);

// No method of the form has this value; the form treats it as the subscription.
constexpr unsigned UNKNOWN_METHOD = 7;

INSTANTIATE_TEST_SUITE_P(
    Table, FormChannel,
    ::testing::Values(
        ChannelCase{PROVIDER_GLM, AUTH_OAUTH_TOKEN, REGION_INTERNATIONAL, "https://x", AuthChannel::Glm, GLM, GLM},
        ChannelCase{PROVIDER_MINIMAX, AUTH_SUBSCRIPTION, REGION_MAINLAND, "https://api.minimax.io/x",
                    AuthChannel::Minimax, CN, CN},
        ChannelCase{PROVIDER_MINIMAX, AUTH_API_KEY, REGION_INTERNATIONAL, "", AuthChannel::Minimax, INTL, INTL},
        ChannelCase{PROVIDER_ANTHROPIC, AUTH_API_KEY, REGION_MAINLAND, "https://x", AuthChannel::AnthropicKey,
                    std::nullopt, std::nullopt},
        ChannelCase{PROVIDER_ANTHROPIC, AUTH_OAUTH_TOKEN, REGION_MAINLAND, "", AuthChannel::AnthropicManualOAuth,
                    std::nullopt, std::nullopt},
        ChannelCase{PROVIDER_ANTHROPIC, AUTH_SUBSCRIPTION, REGION_MAINLAND, "", AuthChannel::AnthropicSubscription,
                    std::nullopt, std::nullopt},
        ChannelCase{PROVIDER_ANTHROPIC, UNKNOWN_METHOD, REGION_MAINLAND, "", AuthChannel::AnthropicSubscription,
                    std::nullopt, std::nullopt},
        ChannelCase{PROVIDER_OTHER, AUTH_API_KEY, REGION_MAINLAND, " https://r.example ", AuthChannel::Custom,
                    " https://r.example ", " https://r.example "},
        ChannelCase{PROVIDER_OTHER, AUTH_API_KEY, REGION_MAINLAND, "  ", AuthChannel::Custom, "  ", std::nullopt}));

TEST(FormChannel, NoProviderCountsAsGlm) {
  EditForm f;
  EXPECT_EQ(form_channel(f), AuthChannel::Glm);
  EXPECT_EQ(form_base_url(f, false), std::string(GLM_ENDPOINT));
}

struct IdCase {
  std::string name;
  std::int64_t seconds;
  std::vector<std::string> taken;
  std::string id;
};

class NewProfileId : public ::testing::TestWithParam<IdCase> {};

TEST_P(NewProfileId, LowerCaseDashesSecondsAndAFreeSuffix) {
  std::vector<Profile> taken;
  for (const auto& id : GetParam().taken) taken.push_back(make_profile(id, id));
  EXPECT_EQ(new_profile_id(GetParam().name, GetParam().seconds, taken), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Table, NewProfileId,
                         ::testing::Values(IdCase{"My GLM", 1700000000, {}, "my-glm_1700000000"},
                                           IdCase{"ÄÖÜ Ωμέγα ДЕМО", 5, {}, "äöü-ωμέγα-демо_5"},
                                           IdCase{"İstanbul", 5, {}, "i\u0307stanbul_5"},
                                           IdCase{"ΟΔΟΣ ΣΟΦΟΣ", 5, {}, "οδος-σοφος_5"},
                                           IdCase{"  two  spaces ", 5, {}, "--two--spaces-_5"},
                                           IdCase{"tab\tand\u3000wide", 5, {}, "tab\tand\u3000wide_5"},
                                           IdCase{"智谱 GLM", 0, {}, "智谱-glm_0"}, IdCase{"a", 5, {"a_5"}, "a_5-2"},
                                           IdCase{"a", 5, {"a_5", "a_5-2", "a_5-4"}, "a_5-3"},
                                           IdCase{"a", 5, {"a_6", "a_5-2"}, "a_5"}));

TEST_F(FormTest, AClockBefore1970GivesSecondsZero) {
  clock.wall = std::chrono::system_clock::time_point(std::chrono::seconds(-100));
  fill(PROVIDER_GLM, "Old");
  ASSERT_TRUE(validate_and_save_form(app));
  EXPECT_EQ(app.config.profiles[0].id, "old_0");
}

TEST_F(FormTest, TwoNewProfilesOfOneNameInOneSecondKeepBoth) {
  for (const char* credential : {"first", "second", "third"}) {
    fill(PROVIDER_GLM, "My GLM", credential);
    ASSERT_TRUE(validate_and_save_form(app));
  }
  const std::string base = "my-glm_" + std::to_string(seconds());
  ASSERT_EQ(app.config.profiles.size(), 3u);
  EXPECT_EQ(app.config.profiles[0].id, base);
  EXPECT_EQ(app.config.profiles[0].credential, "first");
  EXPECT_EQ(app.config.profiles[1].id, base + "-2");
  EXPECT_EQ(app.config.profiles[1].credential, "second");
  EXPECT_EQ(app.config.profiles[2].id, base + "-3");
  auto loaded = load_config();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->profiles.size(), 3u);
}

TEST_F(FormTest, SavesTheProfileAsTypedAndSaysSo) {
  fill(PROVIDER_MINIMAX, " 海螺 ", " key ");
  app.form.minimax_region = REGION_INTERNATIONAL;
  app.form.base_url = "https://left.over.example";
  app.form.sonnet_model = "  ";
  app.form.opus_model = "MiniMax-M2.1";
  ASSERT_TRUE(validate_and_save_form(app));
  ASSERT_EQ(app.config.profiles.size(), 1u);
  const Profile& p = app.config.profiles[0];
  EXPECT_EQ(p.id, "-海螺-_" + std::to_string(seconds())) << "spaces as dashes, untrimmed";
  EXPECT_EQ(p.name, " 海螺 ");
  EXPECT_EQ(p.credential, " key ");
  EXPECT_EQ(p.auth_channel, AuthChannel::Minimax);
  EXPECT_EQ(p.base_url, std::string(MINIMAX_INTL_ENDPOINT));
  EXPECT_EQ(p.sonnet_model, "  ");
  EXPECT_EQ(p.opus_model, "MiniMax-M2.1");
  EXPECT_EQ(p.haiku_model, std::nullopt);
  EXPECT_EQ(p.default_model, std::nullopt);
  EXPECT_EQ(p.test_status, std::nullopt);
  EXPECT_EQ(p.config_hash, std::nullopt);
  // The first profile becomes active; it is selected and the sheet is done.
  EXPECT_EQ(app.config.active, p.id);
  EXPECT_EQ(app.selected_id, p.id);
  EXPECT_FALSE(app.sheet_open);
  ASSERT_EQ(app.banners.size(), 1u);
  EXPECT_EQ(app.banners[0].message, "已保存");
  EXPECT_EQ(app.banners[0].duration, 5.0f);
  ASSERT_EQ(app.banners[0].actions.size(), 1u);
  EXPECT_EQ(app.banners[0].actions[0], (BannerAction{"use", "使用", true}));
  auto loaded = load_config();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->profiles, app.config.profiles);
  EXPECT_EQ(loaded->active, p.id);
}

TEST_F(FormTest, EditingReplacesInPlaceAndLeavesActive) {
  app.config.profiles = {make_profile("a", "A"), make_profile("b", "B", AuthChannel::Glm, "g"), make_profile("c", "C")};
  app.config.profiles[1].test_status = TestStatus::Pass;
  app.config.profiles[1].config_hash = "0123456789abcdef";
  app.config.profiles[1].default_model = "glm-4.7";
  app.config.active = "a";
  open_edit_profile_form(app, "b");
  app.form.name = "B2";
  ASSERT_TRUE(validate_and_save_form(app));
  ASSERT_EQ(app.config.profiles.size(), 3u);
  const Profile& b = app.config.profiles[1];
  EXPECT_EQ(b.id, "b");
  EXPECT_EQ(b.name, "B2");
  EXPECT_EQ(b.default_model, "glm-4.7") << "carried over by the form";
  EXPECT_EQ(b.test_status, std::nullopt) << "no form test: the earlier result goes";
  EXPECT_EQ(app.config.active, "a");
  EXPECT_EQ(app.selected_id, "b");
  // A new profile later leaves the active one too.
  fill(PROVIDER_GLM, "D");
  ASSERT_TRUE(validate_and_save_form(app));
  EXPECT_EQ(app.config.active, "a");
  EXPECT_EQ(app.config.profiles.size(), 4u);
}

TEST_F(FormTest, AFailedSaveKeepsTheSheetAndAgainReplacesRatherThanAdds) {
  write_file(home / ".vesk", "a file where the configuration directory must be");
  fill(PROVIDER_GLM, "G");
  const auto first = validate_and_save_form(app);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().message().starts_with("保存失败: ")) << first.error().message();
  EXPECT_TRUE(app.sheet_open);
  EXPECT_TRUE(app.banners.empty());
  ASSERT_EQ(app.config.profiles.size(), 1u) << "kept in memory for the next save";
  EXPECT_EQ(app.config.active, app.config.profiles[0].id);
  app.form.credential = "fixed";
  ASSERT_FALSE(validate_and_save_form(app));
  ASSERT_EQ(app.config.profiles.size(), 1u);
  EXPECT_EQ(app.config.profiles[0].credential, "fixed");
}

// ---------------- the form's test ----------------

TEST_F(FormTest, ATestRunsOnTheUnsavedContents) {
  LogCapture log;
  fill(PROVIDER_OTHER, "  ", "k");
  app.form.base_url = "  ";
  app.form.haiku_model = "h";
  app.form_test_status = FormTestStatus::Fail;
  start_form_test(app);
  EXPECT_TRUE(app.form_testing);
  EXPECT_EQ(app.form_test_status, FormTestStatus::None);
  EXPECT_TRUE(app.form_test_rx);
  EXPECT_EQ(world.tests_started, std::vector<std::string>{"temp_test"});
  EXPECT_TRUE(log.contains("INFO tarn::ui::manage::form: 启动异步表单测试: 测试配置")) << log.joined();
  const Profile p = form_test_profile(app.form);
  EXPECT_EQ(p.base_url, std::nullopt);
  EXPECT_EQ(p.haiku_model, "h");
  EXPECT_EQ(p.test_status, std::nullopt);

  finish_form_test(CheckStatus::Warn);
  EXPECT_FALSE(app.form_testing);
  EXPECT_EQ(app.form_test_status, FormTestStatus::Warn);
  ASSERT_EQ(world.alerts.size(), 1u);
  EXPECT_TRUE(world.alerts[0].informational);
  EXPECT_TRUE(world.applied_tests.empty()) << "a form test is stored in no profile";
}

TEST_F(FormTest, WithoutAProviderTheTestIsRefusedWithAnAlert) {
  open_new_profile_form(app);
  app.form.credential = "k";
  start_form_test(app);
  EXPECT_FALSE(app.form_testing);
  EXPECT_TRUE(world.tests_started.empty());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "无法测试");
  EXPECT_EQ(alerts[0].text, "请先填写 API 密钥");
  EXPECT_FALSE(alerts[0].informational);
}

TEST_F(FormTest, TheOutcomeIsSavedWithTheValuesItTested) {
  fill(PROVIDER_GLM, "G", "tested-key");
  start_form_test(app);
  finish_form_test(CheckStatus::Pass);
  // The name is no part of the fingerprint: renaming keeps the outcome.
  app.form.name = "Renamed";
  ASSERT_TRUE(validate_and_save_form(app));
  const Profile& p = app.config.profiles[0];
  EXPECT_EQ(p.test_status, TestStatus::Pass);
  EXPECT_EQ(p.config_hash, compute_config_hash(p));
}

TEST_F(FormTest, ValuesChangedAfterTheTestSaveWithoutItsOutcome) {
  fill(PROVIDER_GLM, "G", "tested-key");
  start_form_test(app);
  finish_form_test(CheckStatus::Fail);
  app.form.credential = "another-key";
  ASSERT_TRUE(validate_and_save_form(app));
  const Profile& p = app.config.profiles[0];
  EXPECT_EQ(p.test_status, std::nullopt);
  EXPECT_EQ(p.config_hash, std::nullopt);
}

TEST_F(FormTest, AResultArrivingAfterItsSheetClosedReachesNoLaterForm) {
  fill(PROVIDER_GLM, "G", "same-key");
  start_form_test(app);
  close_edit_sheet(app);
  EXPECT_FALSE(app.form_testing) << "the next form does not wait for it";
  // A later form with the very same values.
  fill(PROVIDER_GLM, "G", "same-key");
  finish_form_test(CheckStatus::Pass);
  EXPECT_EQ(world.alerts.size(), 1u) << "the report is still shown";
  EXPECT_EQ(app.form_test_status, FormTestStatus::None);
  ASSERT_TRUE(validate_and_save_form(app));
  EXPECT_EQ(app.config.profiles[0].test_status, std::nullopt);
}

TEST_F(FormTest, ANewTestReplacesTheRunningOne) {
  fill(PROVIDER_GLM, "G", "k1");
  start_form_test(app);
  app.form.credential = "k2";
  app.form_testing = false;
  start_form_test(app);
  ASSERT_EQ(world.test_senders.size(), 2u);
  world.test_senders[0].send(make_report("temp_test", CheckStatus::Fail));
  apply_background_results(app);
  EXPECT_TRUE(world.alerts.empty()) << "the first test's receiver was dropped";
  finish_form_test(CheckStatus::Pass);
  ASSERT_TRUE(validate_and_save_form(app));
  EXPECT_EQ(app.config.profiles[0].test_status, TestStatus::Pass);
}

// ---------------- the provider choice ----------------

TEST(ChooseProvider, TheNameFollowsUnlessTyped) {
  EditForm f;
  choose_provider(f, PROVIDER_GLM);
  EXPECT_EQ(f.name, "智谱 GLM");
  choose_provider(f, PROVIDER_OTHER);
  EXPECT_EQ(f.name, "其他");
  f.name = " MiniMax ";
  choose_provider(f, PROVIDER_ANTHROPIC);
  EXPECT_EQ(f.name, "Anthropic");
  f.name = "我的配置";
  choose_provider(f, PROVIDER_GLM);
  EXPECT_EQ(f.name, "我的配置");
  f.name = " \u3000";
  choose_provider(f, PROVIDER_MINIMAX);
  EXPECT_EQ(f.name, "MiniMax");
}

TEST(ChooseProvider, RegionAndMethodResetOnlyWhenTheProviderChanges) {
  EditForm f;
  choose_provider(f, PROVIDER_MINIMAX);
  f.minimax_region = REGION_INTERNATIONAL;
  choose_provider(f, PROVIDER_MINIMAX);
  EXPECT_EQ(f.minimax_region, REGION_INTERNATIONAL);
  EXPECT_EQ(f.auth_method, AUTH_API_KEY) << "untouched outside Anthropic";
  choose_provider(f, PROVIDER_ANTHROPIC);
  EXPECT_EQ(f.auth_method, AUTH_SUBSCRIPTION);
  f.auth_method = AUTH_OAUTH_TOKEN;
  choose_provider(f, PROVIDER_ANTHROPIC);
  EXPECT_EQ(f.auth_method, AUTH_OAUTH_TOKEN);
  choose_provider(f, PROVIDER_MINIMAX);
  EXPECT_EQ(f.minimax_region, REGION_MAINLAND);
}

// ---------------- headless frames ----------------

class FormFrames : public FormTest {
 protected:
  FormFrames() {
    gui.io().KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    gui.io().KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
  }

  ImGuiWindow* sheet() { return HeadlessGui::window("edit_sheet"); }
  // The sheet's area of rows, which scrolls when they are taller than the room it has.
  static ImGuiWindow* body() { return HeadlessGui::child("edit_form_body"); }
  // A click on a widget of the sheet, found by the way to its id (GRID first for the rows).
  [[nodiscard]] bool click(std::initializer_list<HeadlessGui::IdPart> path) {
    return gui.click_sheet_widget(app, path);
  }
  // The id the form's grid of rows pushes.
  static constexpr const char* GRID = "edit_form_grid";
  // From the sheet window's edge to its content: the card's outer and inner margins.
  static constexpr float INSET = SHEET_MARGIN + SHEET_PADDING;

  // One frame in which Enter is pressed: in the key queue and, when `gui_sees_it`, for ImGui too.
  void press_enter(bool gui_sees_it = true) {
    app.keys.push(KeyPress{SDLK_RETURN, SDL_SCANCODE_RETURN, false, {}});
    gui.io().KeysDown[SDL_SCANCODE_RETURN] = gui_sees_it;
    gui.frame(app);
    gui.io().KeysDown[SDL_SCANCODE_RETURN] = false;
    gui.frame(app);
  }

  ImGuiWindow* combo_list() {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) != 0 && std::string_view(w->Name).starts_with("##Combo")) {
        return w;
      }
    }
    return nullptr;
  }
  // A click on an entry of the open combo list.
  [[nodiscard]] bool click_combo_entry(std::size_t provider) {
    ImGuiWindow* list = combo_list();
    const int index = static_cast<int>(provider);
    return list != nullptr && gui.click_widget(app, list, HeadlessGui::id_in(list, {index, PROVIDERS[provider].label}));
  }

  HeadlessGui gui;
};

// The rows lie in an area of their own, which Tab reaches from the sheet around it.
TEST_F(FormFrames, TabInTheSheetJustOpenedGoesIntoTheNameField) {
  gui.io().KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
  open_new_profile_form(app);
  gui.frames(app, 3);
  ASSERT_EQ(GImGui->ActiveId, 0u);
  gui.io().KeysDown[SDL_SCANCODE_TAB] = true;
  gui.frame(app);
  gui.io().KeysDown[SDL_SCANCODE_TAB] = false;
  gui.frames(app, 2);
  EXPECT_EQ(GImGui->ActiveId, HeadlessGui::sheet_widget({GRID, "##name"}).id);
}

TEST_F(FormFrames, EnterInTheNameFieldSubmits) {
  for (const bool gui_sees_it : {true, false}) {
    fill(PROVIDER_GLM, gui_sees_it ? "seen" : "lost");
    gui.frames(app, 2);
    ASSERT_TRUE(click({GRID, "##name"}));
    ASSERT_TRUE(app.sheet_open);
    press_enter(gui_sees_it);
    EXPECT_FALSE(app.sheet_open) << gui_sees_it;
  }
  ASSERT_EQ(app.config.profiles.size(), 2u);
  EXPECT_EQ(app.config.profiles[0].name, "seen");
  EXPECT_EQ(app.config.profiles[1].name, "lost");
}

TEST_F(FormFrames, EnterOnAFormThatFailsItsChecksShowsTheNotice) {
  open_new_profile_form(app);
  gui.frames(app, 2);
  ASSERT_TRUE(click({GRID, "##name"}));
  press_enter();
  EXPECT_TRUE(app.sheet_open);
  EXPECT_TRUE(app.config.profiles.empty());
  EXPECT_EQ(app.field_errors.size(), 3u);
  EXPECT_TRUE(app.form_notice.visible);
  EXPECT_EQ(app.form_notice.text, "请检查表单填写");
  EXPECT_FALSE(app.form_notice.success);
  EXPECT_EQ(app.form_notice.shown_at, clock.now);
  // Typing a name clears its error.
  gui.frames(app, 2);  // the sheet grows with the messages and settles at its new place
  ASSERT_TRUE(click({GRID, "##name"}));
  gui.io().AddInputCharacter('x');
  gui.frame(app);
  EXPECT_EQ(app.form.name, "x");
  EXPECT_FALSE(has_field_error(app, FIELD_NAME));
  EXPECT_TRUE(has_field_error(app, FIELD_CHANNEL));
}

TEST_F(FormFrames, ChoosingAProviderInTheComboBox) {
  open_new_profile_form(app);
  set_field_error(app, FIELD_CHANNEL, "请选择供应商");
  gui.frames(app, 2);
  EXPECT_FALSE(HeadlessGui::active("edit_sheet") && combo_list() != nullptr);
  ASSERT_TRUE(click({GRID, "##auth_channel_combo"}));
  gui.frame(app);  // a list appears on the frame after it opened
  ASSERT_NE(combo_list(), nullptr);
  ASSERT_TRUE(click_combo_entry(PROVIDER_MINIMAX));
  gui.frame(app);
  EXPECT_EQ(combo_list(), nullptr);
  EXPECT_EQ(app.form.provider, PROVIDER_MINIMAX);
  EXPECT_EQ(app.form.name, "MiniMax");
  EXPECT_EQ(app.form.minimax_region, REGION_MAINLAND);
  EXPECT_FALSE(has_field_error(app, FIELD_CHANNEL));
  // The links row now stands under the combo box; its first link opens the key console.
  gui.frames(app, 2);
  ASSERT_TRUE(click({GRID, "获取 API Key", "获取 API Key"}));
  EXPECT_EQ(opened, std::vector<std::string>{std::string(MINIMAX_API_KEY_URL)});
}

// Escape belongs to the innermost open thing: the provider list closes, the sheet stays with
// what was typed into it; the next Escape closes the sheet.
TEST_F(FormFrames, EscapeWithTheProviderListOpenClosesTheListAndKeepsTheSheet) {
  open_new_profile_form(app);
  app.form.name = "我的中转站";
  gui.frames(app, 2);
  ASSERT_TRUE(click({GRID, "##auth_channel_combo"}));
  gui.frame(app);
  ASSERT_NE(combo_list(), nullptr);
  app.keys.push(KeyPress{SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, false, {}});
  gui.frame(app);
  EXPECT_EQ(combo_list(), nullptr);
  EXPECT_TRUE(app.sheet_open);
  EXPECT_TRUE(HeadlessGui::active("edit_sheet"));
  EXPECT_EQ(app.form.name, "我的中转站");
  EXPECT_FALSE(app.form.provider);
  app.keys.push(KeyPress{SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, false, {}});
  gui.frame(app);
  EXPECT_FALSE(app.sheet_open);
}

// The x extent of what the sheet draws in a colour across the band of a grid row.
std::optional<std::pair<float, float>> drawn_across(ImGuiWindow* sheet, ImU32 color, float row_middle) {
  std::optional<std::pair<float, float>> extent;
  for (const ImDrawVert& v : sheet->DrawList->VtxBuffer) {
    if (v.col != color || std::abs(v.pos.y - row_middle) > 17) continue;
    if (!extent) extent = std::pair{v.pos.x, v.pos.x};
    extent->first = std::min(extent->first, v.pos.x);
    extent->second = std::max(extent->second, v.pos.x);
  }
  return extent;
}

TEST_F(FormFrames, TheComboBoxTakesTheOpenLookWhileItsListIsShown) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    world.dark = dark;
    const Palette p = palette(dark);
    const OpenLook look = open_look(dark);
    open_new_profile_form(app);
    choose_provider(app.form, PROVIDER_GLM);
    gui.frames(app, 2);
    const auto combo = gui.widget_rect(app, body(), HeadlessGui::id_in(body(), {GRID, "##auth_channel_combo"}));
    ASSERT_TRUE(combo);
    const float row = combo->GetCenter().y;
    EXPECT_FALSE(drawn_across(body(), p.accent, row)) << "closed: no accent on the combo box";
    ASSERT_TRUE(click({GRID, "##auth_channel_combo"}));
    gui.move_mouse(ImVec2(sheet()->Pos.x + 30, sheet()->Pos.y + 30));  // off the combo box and its list
    gui.frames(app, 2);
    ASSERT_NE(combo_list(), nullptr);
    const auto stroke = drawn_across(body(), look.stroke.color, row);
    ASSERT_TRUE(stroke);
    // The outline's anti-aliased fringe reaches about a pixel beyond the box on either side.
    EXPECT_GE(stroke->second - stroke->first, FORM_FIELD_WIDTH - 0.5f) << "the outline spans the box";
    EXPECT_LE(stroke->second - stroke->first, FORM_FIELD_WIDTH + 2.5f) << "the outline spans the box";
    EXPECT_TRUE(drawn_across(body(), look.fill, row));
    EXPECT_TRUE(drawn_across(body(), look.text, row));
    close_edit_sheet(app);
    gui.frames(app, 2);
  }
  EXPECT_EQ(open_look(true).fill, palette(true).accent);
  EXPECT_EQ(open_look(true).text, WHITE);
  EXPECT_EQ(open_look(false).fill, palette(false).separator);
  EXPECT_EQ(open_look(false).text, palette(false).accent);
  EXPECT_EQ(open_look(false).stroke, (Stroke{1, palette(false).accent}));
}

// The list has the menu margin on every side, no band above its first entry or below its last;
// the closed box's text stays at the fields' inset.
TEST_F(FormFrames, TheProviderListHasTheMenuMarginOnEverySide) {
  open_new_profile_form(app);
  choose_provider(app.form, PROVIDER_GLM);
  gui.frames(app, 2);
  const auto combo = gui.widget_rect(app, body(), HeadlessGui::id_in(body(), {GRID, "##auth_channel_combo"}));
  ASSERT_TRUE(combo);
  const auto text = drawn_across(body(), palette(false).text, combo->GetCenter().y);
  ASSERT_TRUE(text);
  EXPECT_NEAR(text->first, combo->Min.x + 8, 1.5f) << "the chosen provider's label";
  ASSERT_TRUE(click({GRID, "##auth_channel_combo"}));
  gui.move_mouse(ImVec2(sheet()->Pos.x + 30, sheet()->Pos.y + 30));
  gui.frames(app, 2);
  ImGuiWindow* list = combo_list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->WindowPadding.x, MENU_MARGIN);
  EXPECT_EQ(list->WindowPadding.y, MENU_MARGIN);
  EXPECT_FLOAT_EQ(list->Size.y, list->ContentSize.y + 2 * MENU_MARGIN);
}

// ---------------- editing without a change ----------------

struct UnchangedCase {
  const char* name;
  Profile profile;
};

void PrintTo(const UnchangedCase& c, std::ostream* os) { *os << c.name; }

Profile edited(AuthChannel channel, std::string credential, std::optional<std::string> base_url) {
  Profile p = make_profile("edited_1700000000", "我的 配置", channel, std::move(credential));
  p.base_url = std::move(base_url);
  p.default_model = "model-d";
  p.sonnet_model = "model-s";
  p.opus_model = "model-o";
  p.haiku_model = "model-h";
  return p;
}

class EditUnchanged : public FormFrames, public ::testing::WithParamInterface<UnchangedCase> {};

// Opened for editing, drawn a few frames, saved: the profile is the one it was, in memory and on
// disk.
TEST_P(EditUnchanged, SavesTheProfileAsItWas) {
  const Profile& before = GetParam().profile;
  app.config.profiles = {make_profile("other", "其他档案"), before};
  app.config.active = "other";
  open_edit_profile_form(app, before.id);
  gui.frames(app, 3);
  ASSERT_TRUE(validate_and_save_form(app));
  EXPECT_EQ(app.config.profiles.at(1), before);
  auto loaded = load_config();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->profiles.size(), 2u);
  EXPECT_EQ(loaded->profiles[1], before);
  EXPECT_EQ(loaded->active, "other");
}

INSTANTIATE_TEST_SUITE_P(
    Channels, EditUnchanged,
    ::testing::Values(
        UnchangedCase{"api_key", edited(AuthChannel::AnthropicKey, "sk-ant-api03-key", std::nullopt)},
        UnchangedCase{"subscription", edited(AuthChannel::AnthropicSubscription, "", std::nullopt)},
        UnchangedCase{"subscription_keeping_a_credential",
                      edited(AuthChannel::AnthropicSubscription, "left over", std::nullopt)},
        UnchangedCase{"oauth_token", edited(AuthChannel::AnthropicManualOAuth, "oat-token", std::nullopt)},
        UnchangedCase{"minimax_mainland", edited(AuthChannel::Minimax, "mm-key", std::string(MINIMAX_CN_ENDPOINT))},
        UnchangedCase{"minimax_international",
                      edited(AuthChannel::Minimax, "mm-key", std::string(MINIMAX_INTL_ENDPOINT))},
        UnchangedCase{"glm", edited(AuthChannel::Glm, "glm.key", std::string(GLM_ENDPOINT))},
        UnchangedCase{"custom", edited(AuthChannel::Custom, " key ", std::string(" https://relay.example/v1 "))}));

// A MiniMax profile stored without a base URL uses the mainland endpoint; saved from the form it
// names that endpoint, the one it already used, and stays otherwise as it was.
TEST_F(FormFrames, EditingAMinimaxProfileWithoutABaseUrlNamesTheEndpointItUses) {
  const Profile before = edited(AuthChannel::Minimax, "mm-key", std::nullopt);
  app.config.profiles = {before};
  open_edit_profile_form(app, before.id);
  EXPECT_EQ(app.form.minimax_region, REGION_MAINLAND);
  gui.frames(app, 3);
  ASSERT_TRUE(validate_and_save_form(app));
  Profile expected = before;
  expected.base_url = std::string(MINIMAX_CN_ENDPOINT);
  EXPECT_EQ(app.config.profiles.at(0), expected);
  EXPECT_EQ(effective_endpoint(app.config.profiles.at(0)), effective_endpoint(before));
}

TEST_F(FormFrames, EnterInTheOpenListChoosesTheCurrentProviderAgain) {
  open_new_profile_form(app);
  choose_provider(app.form, PROVIDER_GLM);
  app.form.name = "";
  app.form.credential = "k";
  gui.frames(app, 2);
  ASSERT_TRUE(click({GRID, "##auth_channel_combo"}));
  gui.frame(app);
  ASSERT_NE(combo_list(), nullptr);
  press_enter();
  EXPECT_EQ(combo_list(), nullptr);
  EXPECT_EQ(app.form.provider, PROVIDER_GLM);
  EXPECT_EQ(app.form.name, "智谱 GLM");
  EXPECT_TRUE(app.sheet_open) << "the combo box took the Enter: the form was not submitted";
  EXPECT_TRUE(app.config.profiles.empty());
}

struct TestButtonCase {
  const char* name;
  std::size_t provider;
  unsigned method;
  const char* credential;
  bool starts;  // the click starts a test
};

void PrintTo(const TestButtonCase& c, std::ostream* os) { *os << c.name; }

class FormTestButton : public FormFrames, public ::testing::WithParamInterface<TestButtonCase> {};

TEST_P(FormTestButton, StartsOnlyWhenTheMethodNeedsATestAndAKeyIsTyped) {
  const TestButtonCase& c = GetParam();
  fill(c.provider, "T", c.credential);
  app.form.auth_method = c.method;
  gui.frames(app, 3);
  ASSERT_TRUE(click({"测试连接##form_test"}));
  EXPECT_EQ(app.form_testing, c.starts);
  EXPECT_EQ(world.tests_started.size(), c.starts ? 1u : 0u);
  if (c.starts) {
    // While it runs the button is disabled: a second click starts nothing.
    ASSERT_TRUE(click({"测试中...##form_test"}));
    EXPECT_EQ(world.tests_started.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormTestButton,
    ::testing::Values(TestButtonCase{"glm_with_key", PROVIDER_GLM, AUTH_API_KEY, "k", true},
                      TestButtonCase{"glm_blank_key", PROVIDER_GLM, AUTH_API_KEY, " ", false},
                      TestButtonCase{"anthropic_key", PROVIDER_ANTHROPIC, AUTH_API_KEY, "k", true},
                      TestButtonCase{"subscription", PROVIDER_ANTHROPIC, AUTH_SUBSCRIPTION, "k", false},
                      TestButtonCase{"oauth_token", PROVIDER_ANTHROPIC, AUTH_OAUTH_TOKEN, "k", false},
                      TestButtonCase{"other", PROVIDER_OTHER, AUTH_API_KEY, "k", true}));

TEST_F(FormFrames, TheTestButtonWithoutAProviderAlerts) {
  open_new_profile_form(app);
  app.form.credential = "k";
  gui.frames(app, 3);
  ASSERT_TRUE(click({"测试连接##form_test"}));
  EXPECT_TRUE(world.tests_started.empty());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "无法测试");
}

TEST_F(FormFrames, TheNoticeGoesAfterEightWholeSeconds) {
  open_new_profile_form(app);
  app.form_notice = FormNotice{"从剪贴板导入", clock.now, true, true};
  const auto goes_at = clock.now + std::chrono::seconds(8);
  gui.frames(app, 2);
  EXPECT_EQ(ui_context()->redraw_after, goes_at - clock.now) << "the frame asks for the moment it goes";
  clock.advance(7.99);
  gui.frame(app);
  EXPECT_TRUE(app.form_notice.visible);
  EXPECT_EQ(ui_context()->redraw_after, goes_at - clock.now);
  clock.advance(0.01);
  gui.frame(app);
  EXPECT_FALSE(app.form_notice.visible);
  EXPECT_FALSE(app.form_notice.shown_at);
  EXPECT_FALSE(ui_context()->redraw_after);
}

TEST_F(FormFrames, TheNoticesCloseButtonHidesIt) {
  open_new_profile_form(app);
  app.form_notice = FormNotice{"从剪贴板导入", clock.now, true, true};
  gui.frames(app, 3);
  ASSERT_TRUE(click({"x##notice_close"}));
  EXPECT_FALSE(app.form_notice.visible);
  EXPECT_FALSE(app.form_notice.shown_at);
}

TEST_F(FormFrames, CancelDiscardsErrorsAndTheTestOutcome) {
  open_new_profile_form(app);
  ASSERT_FALSE(validate_and_save_form(app));
  app.form_test_status = FormTestStatus::Pass;
  gui.frames(app, 3);
  ASSERT_TRUE(click({"取消##form_cancel"}));
  EXPECT_FALSE(app.sheet_open);
  EXPECT_TRUE(app.field_errors.empty());
  EXPECT_EQ(app.form_test_status, FormTestStatus::None);
}

TEST_F(FormFrames, TheRowsFollowTheProviderAndMethod) {
  auto height_for = [&](std::size_t provider, unsigned method, bool models) {
    fill(provider);
    app.form.auth_method = method;
    app.models_expanded = models;
    gui.frames(app, 3);
    return sheet()->Size.y;
  };
  open_new_profile_form(app);
  gui.frames(app, 3);
  const float none = sheet()->Size.y;
  const float glm = height_for(PROVIDER_GLM, 1, false);
  const float glm_models = height_for(PROVIDER_GLM, 1, true);
  const float subscription = height_for(PROVIDER_ANTHROPIC, 0, false);
  // No provider: name, provider and key rows only; GLM adds links and the alias toggle (two
  // rows of 30 and their spacing); the aliases add three rows.
  EXPECT_FLOAT_EQ(glm - none, 80);
  EXPECT_FLOAT_EQ(glm_models - glm, 120);
  EXPECT_GT(subscription, glm);
}

}  // namespace
}  // namespace vesk::testing
