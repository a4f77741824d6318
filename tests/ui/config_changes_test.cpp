// Every change of the configuration, from the tray or from the window, applies to what
// profiles.toml holds at that moment: an outside edit, or a switch from the tray, that the
// changing side has not seen yet stays in the file beside the change. The tray runs on a private
// session bus; the window's state is a headless ManageApp opened on the tray's copy, as the real
// window is.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/profiles_store.h"
#include "core/stored_config.h"
#include "headless.h"
#include "platform/main_queue.h"
#include "support/desktop.h"
#include "support/recorded_alerts.h"
#include "ui/app.h"
#include "ui/manage/detail.h"
#include "ui/manage/dialogs.h"
#include "ui/manage/form.h"
#include "ui/manage/job_results.h"
#include "ui/manage/selection.h"
#include "ui/manage/settings_import.h"
#include "ui/manage/switching.h"
#include "ui/manage/window_config.h"

namespace vesk::testing {
namespace {

using ui::ManageApp;

// What happened after the changing side last read or wrote profiles.toml.
enum class Meanwhile { OutsideEdit, TraySwitch };

// Whose copy makes the change.
enum class Side { Window, Tray };

std::filesystem::path profiles_file() { return *profiles_toml_path(); }

Config on_disk() {
  auto parsed = parse_profiles_toml(read_file(profiles_file()));
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : Config{};
}

std::optional<std::size_t> index_of(const Config& c, const std::string& id) {
  for (std::size_t i = 0; i < c.profiles.size(); ++i) {
    if (c.profiles[i].id == id) return i;
  }
  return std::nullopt;
}

const Profile* profile_in(const Config& c, const std::string& id) { return find_profile(c.profiles, id); }

class ConfigChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    platform::set_alert_presenter(alerts_);
    ASSERT_TRUE(save_config(initial()));
    for (auto* app : {&app_, &other_tray_}) {
      auto loaded = load_stored_config();
      ASSERT_TRUE(loaded);
      auto tray = create_tray(*loaded);
      ASSERT_TRUE(tray) << tray.error().message();
      *app = std::make_unique<App>(std::move(*tray), std::move(*loaded));
    }
  }
  void TearDown() override { platform::main_queue::run_pending(); }

  // "a" has a stored outcome without its fingerprint: the window fills it in when it opens.
  static Config initial() {
    Profile a = make_profile("a", "A", AuthChannel::Glm, "key-a");
    a.test_status = TestStatus::Pass;
    return Config{
        {a, make_profile("b", "B", AuthChannel::Glm, "key-b"), make_profile("c", "C", AuthChannel::Glm, "key-c")},
        std::string("a")};
  }

  // A person's edit in an editor: "b" renamed and "x" added, written over the file in place.
  static void edit_outside() {
    Config edited = initial();
    edited.profiles[1].name = "B 改名";
    edited.profiles.push_back(make_profile("x", "外部添加", AuthChannel::Glm, "key-x"));
    write_file(profiles_file(), render_profiles_toml(edited));
  }

  // The tray's switch comes from a second handler, loaded before the window opened: the copy that
  // then makes the change has seen neither.
  void happen(Meanwhile m) {
    if (m == Meanwhile::OutsideEdit) edit_outside();
    else other_tray_->switch_profile_from_tray("b");
  }

  static void expect_kept(Meanwhile m, const Config& file, bool sets_active) {
    if (m == Meanwhile::OutsideEdit) {
      EXPECT_TRUE(profile_in(file, "x")) << "the profile added outside";
      const Profile* b = profile_in(file, "b");
      ASSERT_TRUE(b);
      EXPECT_EQ(b->name, "B 改名") << "the rename made outside";
      return;
    }
    if (!sets_active) {
      EXPECT_EQ(file.active, std::optional<std::string>("b")) << "the tray's switch";
    }
    // The other tray saved the fingerprint the window filled in when it opened (or the change
    // fills it in itself): a copy that wrote over that save would take it out again.
    const Profile* a = profile_in(file, "a");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->config_hash) << "the file as the other tray saved it";
  }

 public:
  // What the operations of the table reach.
  ManageApp& open_window() {
    ui::ManageServices s = world_.services();
    s.apply_test_result = nullptr;  // the program's own: stored through the window's path
    window_.emplace(ManageApp::create(app_->config, false, std::move(s)));
    return *window_;
  }
  ManageApp& window() { return *window_; }
  App& tray() { return *app_; }
  FakeWorld& world() { return world_; }

 protected:
  TempHome home_;
  PrivateSessionBus bus_;
  std::shared_ptr<RecordingPresenter> alerts_ = std::make_shared<RecordingPresenter>();
  FakeWorld world_;
  std::unique_ptr<App> app_;
  std::unique_ptr<App> other_tray_;
  std::optional<ManageApp> window_;
};

struct Operation {
  const char* label;
  Side side;
  // The window is open before the change happens meanwhile (false: the operation opens it).
  bool window_open_before = true;
  // The operation makes a profile active itself, over the tray's switch.
  bool sets_active = false;
  std::function<void(ConfigChanges&)> run;
  // The operation's own change, in the file.
  std::function<void(const Config&)> check;
};

DiagnosisReport report_for(const Config& c, const std::string& id, CheckStatus overall) {
  DiagnosisReport r = make_report(id, overall);
  if (const Profile* p = profile_in(c, id)) r.config_hash = compute_config_hash(*p);
  return r;
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> table = {
      {"reorder", Side::Window, true, false, [](ConfigChanges& t) { ui::move_profile_and_save(t.window(), "c", true); },
       [](const Config& f) { EXPECT_LT(index_of(f, "c"), index_of(f, "b")); }},
      {"window_switch", Side::Window, true, true, [](ConfigChanges& t) { ui::use_profile(t.window(), "c"); },
       [](const Config& f) { EXPECT_EQ(f.active, std::optional<std::string>("c")); }},
      {"delete", Side::Window, true, false,
       [](ConfigChanges& t) {
         t.window().selected_id = "c";
         ui::request_delete_selected(t.window());
         ASSERT_TRUE(t.window().delete_dialog_open);
         ui::delete_pending_profile(t.window());
       },
       [](const Config& f) { EXPECT_FALSE(profile_in(f, "c")); }},
      {"form_save", Side::Window, true, false,
       [](ConfigChanges& t) {
         ui::open_edit_profile_form(t.window(), "c");
         t.window().form.name = "C 改名";
         ASSERT_TRUE(ui::validate_and_save_form(t.window()));
       },
       [](const Config& f) {
         ASSERT_TRUE(profile_in(f, "c"));
         EXPECT_EQ(profile_in(f, "c")->name, "C 改名");
       }},
      {"stored_test_result", Side::Window, true, false,
       [](ConfigChanges& t) {
         ui::start_detail_test(t.window(), *profile_in(t.window().config.config(), "c"));
         t.world().test_senders.back().send(report_for(t.window().config.config(), "c", CheckStatus::Fail));
         ui::apply_background_results(t.window());
       },
       [](const Config& f) {
         ASSERT_TRUE(profile_in(f, "c"));
         EXPECT_EQ(profile_in(f, "c")->test_status, TestStatus::Fail);
       }},
      {"default_model", Side::Window, true, false,
       [](ConfigChanges& t) {
         t.window().selected_id = "c";
         ui::set_selected_default_model(t.window(), std::string("glm-4.7"));
       },
       [](const Config& f) {
         ASSERT_TRUE(profile_in(f, "c"));
         EXPECT_EQ(profile_in(f, "c")->default_model, std::optional<std::string>("glm-4.7"));
       }},
      {"import", Side::Window, true, true,
       [](ConfigChanges& t) {
         DetectedSettings d;
         d.auth_channel = AuthChannel::AnthropicKey;
         d.credential = "sk-ant-api03-imported";
         t.window().pending_migration = d;
         ui::import_detected_config(t.window());
       },
       [](const Config& f) {
         ASSERT_TRUE(f.active);
         EXPECT_TRUE(f.active->starts_with("imported_"));
         EXPECT_TRUE(profile_in(f, *f.active));
       }},
      {"hash_backfill_at_opening", Side::Window, false, false, [](ConfigChanges& t) { t.open_window(); },
       [](const Config& f) {
         ASSERT_TRUE(profile_in(f, "a"));
         EXPECT_TRUE(profile_in(f, "a")->config_hash);
       }},
      {"tray_switch", Side::Tray, true, true, [](ConfigChanges& t) { t.tray().switch_profile_from_tray("c"); },
       [](const Config& f) { EXPECT_EQ(f.active, std::optional<std::string>("c")); }},
      {"tray_test_result", Side::Tray, true, false,
       [](ConfigChanges& t) {
         auto [tx, rx] = oneshot<DiagnosisReport>();
         t.tray().tray_test_rx = std::move(rx);
         tx.send(report_for(t.tray().config.config(), "c", CheckStatus::Warn));
         t.tray().poll_tray_test_result();
       },
       [](const Config& f) {
         ASSERT_TRUE(profile_in(f, "c"));
         EXPECT_EQ(profile_in(f, "c")->test_status, TestStatus::Warn);
       }},
  };
  return table;
}

class ConfigChangeTable : public ConfigChanges,
                          public ::testing::WithParamInterface<std::tuple<std::size_t, Meanwhile>> {};

TEST_P(ConfigChangeTable, TheFileKeepsWhatChangedMeanwhileAndTakesTheChange) {
  const auto [index, meanwhile] = GetParam();
  const Operation& op = operations()[index];
  if (op.window_open_before) open_window();
  happen(meanwhile);
  op.run(*this);
  const Config file = on_disk();
  op.check(file);
  expect_kept(meanwhile, file, op.sets_active);

  // The side that changed holds what it saved and knows the file's version.
  const StoredConfig& copy = op.side == Side::Window ? window().config : tray().config;
  EXPECT_EQ(copy.config(), file);
  EXPECT_EQ(copy.held.file, config_file_identity());
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<std::size_t, Meanwhile>>& row) {
  const std::size_t index = std::get<0>(row.param);
  const bool outside = std::get<1>(row.param) == Meanwhile::OutsideEdit;
  return std::string(operations()[index].label) + (outside ? "_after_an_outside_edit" : "_after_a_tray_switch");
}

INSTANTIATE_TEST_SUITE_P(Operations, ConfigChangeTable,
                         ::testing::Combine(::testing::Range<std::size_t>(0, operations().size()),
                                            ::testing::Values(Meanwhile::OutsideEdit, Meanwhile::TraySwitch)),
                         case_name);

TEST_F(ConfigChanges, TheWindowTakesAnOutsideChangeAtItsFileCheckAndKeepsItsSelection) {
  ManageApp& w = open_window();
  w.selected_id = "b";
  ui::take_outside_config_change(w);
  EXPECT_EQ(w.config.profiles.size(), 3u) << "nothing changed: nothing taken";

  LogCapture logs("info");
  edit_outside();
  EXPECT_EQ(w.config.profiles.size(), 3u) << "not before the check";
  EXPECT_TRUE(ui::take_outside_config_change(w));
  EXPECT_TRUE(logs.contains("INFO tarn::ui::manage: 检测到 profiles.toml 变化，重新加载配置"));
  ASSERT_EQ(w.config.profiles.size(), 4u);
  EXPECT_EQ(w.config.profiles[1].name, "B 改名");
  EXPECT_EQ(w.selected_id, std::optional<std::string>("b"));
  EXPECT_FALSE(ui::take_outside_config_change(w)) << "taken once";

  // The selected profile removed outside: the selection goes to the active one.
  Config without_b = on_disk();
  remove_profile(without_b, "b");
  ASSERT_TRUE(save_config(without_b));
  EXPECT_TRUE(ui::take_outside_config_change(w));
  EXPECT_EQ(w.selected_id, std::optional<std::string>("a"));

  // Read half way through another program's rewrite in place (truncated, not written yet): the
  // empty list takes the selection, and the whole list brings it back as at the window's opening.
  w.selected_id = "c";
  const std::string whole = read_file(profiles_file());
  write_file(profiles_file(), "");
  EXPECT_TRUE(ui::take_outside_config_change(w));
  EXPECT_TRUE(w.config.profiles.empty());
  EXPECT_FALSE(w.selected_id);
  write_file(profiles_file(), whole);
  EXPECT_TRUE(ui::take_outside_config_change(w));
  EXPECT_EQ(w.config.profiles.size(), 3u);
  EXPECT_EQ(w.selected_id, std::optional<std::string>("a"));
}

TEST_F(ConfigChanges, TheEditSheetKeepsWhatWasTypedAndBringsBackAProfileRemovedOutside) {
  ManageApp& w = open_window();
  ui::open_edit_profile_form(w, "b");
  w.form.name = "B 新名字";
  Config without_b = on_disk();
  remove_profile(without_b, "b");
  ASSERT_TRUE(save_config(without_b));

  EXPECT_TRUE(ui::take_outside_config_change(w));
  EXPECT_TRUE(w.sheet_open);
  EXPECT_EQ(w.form.name, "B 新名字");
  EXPECT_EQ(w.form.editing_id, std::optional<std::string>("b"));

  ASSERT_TRUE(ui::validate_and_save_form(w));
  const Config file = on_disk();
  ASSERT_EQ(file.profiles.size(), 3u);
  EXPECT_EQ(file.profiles.back().id, "b") << "back at the end of the list";
  EXPECT_EQ(file.profiles.back().name, "B 新名字");
  EXPECT_EQ(file.profiles.back().credential, "key-b");
}

TEST_F(ConfigChanges, ADeleteDialogWhoseProfileIsGoneOrMadeActiveClosesAndDeletesNothing) {
  struct Case {
    const char* label;
    std::function<void(ConfigChanges&)> meanwhile;
  };
  const Case cases[] = {
      {"removed outside",
       [](ConfigChanges&) {
         Config without_c = on_disk();
         remove_profile(without_c, "c");
         ASSERT_TRUE(save_config(without_c));
       }},
      {"made the one in effect from the tray", [](ConfigChanges& t) { t.tray().switch_profile_from_tray("c"); }},
  };
  for (const Case& c : cases) {
    for (const bool frame_first : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (frame_first ? ", a frame comes first" : ", the confirm comes first"));
      ASSERT_TRUE(save_config(initial()));
      ManageApp& w = open_window();
      w.selected_id = "c";
      ui::request_delete_selected(w);
      ASSERT_TRUE(w.delete_dialog_open);
      c.meanwhile(*this);
      const Config before = on_disk();

      LogCapture logs("info");
      if (frame_first) {
        ui::take_outside_config_change(w);
        HeadlessGui gui;
        gui.frame(w);
        EXPECT_FALSE(w.delete_dialog_open);
        EXPECT_FALSE(w.pending_delete_id);
      }
      // The confirm that an open dialog would have sent.
      w.pending_delete_id = "c";
      ui::delete_pending_profile(w);
      EXPECT_FALSE(logs.contains("ERROR")) << logs.joined();
      EXPECT_TRUE(w.banners.empty()) << "nothing was deleted here";
      EXPECT_EQ(on_disk(), before);
    }
  }
}

TEST_F(ConfigChanges, ATrayClickOnAProfileRemovedOutsideSwitchesNothingAndSaysSo) {
  Config without_c = initial();
  remove_profile(without_c, "c");
  ASSERT_TRUE(save_config(without_c));
  LogCapture logs("info");
  tray().switch_profile_from_tray("c");
  EXPECT_TRUE(logs.contains("WARN tarn::ui: 档案「C」已不在 profiles.toml 中，未做任何更改")) << logs.joined();
  EXPECT_EQ(on_disk(), without_c);
  EXPECT_FALSE(std::filesystem::exists(home_ / ".claude" / "settings.json")) << "nothing written";
  EXPECT_EQ(tray().config.config(), without_c) << "the tray's copy took the removal";
}

TEST_F(ConfigChanges, AnUnreadableFileTakesTheChangeAfterItsBytesAreKept) {
  write_file(profiles_file(), "[[profiles]\nbroken");
  LogCapture logs("info");
  tray().switch_profile_from_tray("b");
  EXPECT_TRUE(logs.contains("INFO tarn::ui: 检测到 profiles.toml 变化，重新加载配置"));
  EXPECT_EQ(read_file(home_ / ".vesk" / "profiles.toml.bak"), "[[profiles]\nbroken");
  const Config file = on_disk();
  EXPECT_EQ(file.active, std::optional<std::string>("b"));
  EXPECT_EQ(file.profiles.size(), 3u) << "the copy in memory";
}

}  // namespace
}  // namespace vesk::testing
