// The window content's logic: selection moves, the key table with its modifiers (which presses
// leave the input), the order requests run in, reordering with its save, the delete
// preconditions and the banner actions that act on the selection; and, in headless frames, when
// the keyboard is the content's.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/profiles_store.h"
#include "headless.h"
#include "support/temp_home.h"
#include "ui/manage/banners.h"
#include "ui/manage/content.h"
#include "ui/manage/job_results.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/selection.h"

namespace vesk::testing {
namespace {

using namespace ui;

LoadedConfig config_of(std::size_t n, std::optional<std::string> active = std::nullopt) {
  LoadedConfig c;
  for (std::size_t i = 0; i < n; ++i) {
    c.profiles.push_back(make_profile(std::string(1, static_cast<char>('a' + i)), "配置", AuthChannel::Glm, "key"));
  }
  c.active = std::move(active);
  return c;
}

class ContentTest : public ::testing::Test {
 protected:
  ManageApp open(std::size_t n, std::optional<std::string> active = std::nullopt) {
    return ManageApp::create(config_of(n, std::move(active)), false, world.services());
  }
  TempHome home;
  FakeWorld world;
};

// ---------------- selection ----------------

enum class Step { Next, Previous };

struct MoveCase {
  std::size_t profiles;
  std::optional<std::string> selected;
  Step step;
  std::string expected;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << "profiles=" << c.profiles << " selected=" << c.selected.value_or("none")
      << (c.step == Step::Next ? " next" : " previous");
}

class SelectionMoves : public ContentTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(SelectionMoves, WrapAtBothEnds) {
  const auto& c = GetParam();
  auto app = open(c.profiles);
  app.selected_id = c.selected;
  app.reveal_credential = true;
  if (c.step == Step::Next) select_next(app);
  else select_previous(app);
  EXPECT_EQ(app.selected_id, c.expected);
  EXPECT_FALSE(app.reveal_credential);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelectionMoves,
    ::testing::Values(MoveCase{1, "a", Step::Next, "a"}, MoveCase{1, "a", Step::Previous, "a"},
                      MoveCase{1, std::nullopt, Step::Next, "a"}, MoveCase{1, std::nullopt, Step::Previous, "a"},
                      MoveCase{2, "a", Step::Next, "b"}, MoveCase{2, "b", Step::Next, "a"},
                      MoveCase{2, "a", Step::Previous, "b"}, MoveCase{2, std::nullopt, Step::Next, "b"},
                      MoveCase{2, std::nullopt, Step::Previous, "b"}, MoveCase{3, "a", Step::Previous, "c"},
                      MoveCase{3, "c", Step::Next, "a"}, MoveCase{3, "b", Step::Next, "c"},
                      MoveCase{3, "b", Step::Previous, "a"}, MoveCase{3, std::nullopt, Step::Next, "b"},
                      MoveCase{3, std::nullopt, Step::Previous, "c"}, MoveCase{3, "gone", Step::Next, "b"},
                      MoveCase{3, "gone", Step::Previous, "c"}));

TEST_F(ContentTest, NothingMovesInAnEmptyList) {
  auto app = open(0);
  app.reveal_credential = true;
  select_next(app);
  select_previous(app);
  EXPECT_FALSE(app.selected_id);
  EXPECT_TRUE(app.reveal_credential);
}

// ---------------- the key table ----------------

struct KeyCase {
  const char* name;
  SDL_Keycode key;
  platform::Modifiers modifiers;
  bool ContentRequests::*request;  // null: no request
  bool taken;                      // the press leaves the input queue
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class Keys : public ContentTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Keys, MakeTheirRequestAndLeaveTheInputOnlyWithThePlainCombination) {
  const auto& c = GetParam();
  auto app = open(2);
  app.keys.push(press(SDLK_F5));  // not the content's: stays
  app.keys.push(press(c.key, c.modifiers));
  const ContentRequests r = read_content_shortcuts(app);
  ContentRequests expected;
  if (c.request != nullptr) expected.*c.request = true;
  EXPECT_EQ(r, expected);
  EXPECT_EQ(app.keys.find(c.key) == nullptr, c.taken);
  EXPECT_NE(app.keys.find(SDLK_F5), nullptr);
}

using R = ContentRequests;
INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    ::testing::Values(KeyCase{"tab", SDLK_TAB, {}, &R::next, true},
                      KeyCase{"shift_tab", SDLK_TAB, {.shift = true}, &R::previous, true},
                      KeyCase{"super_tab", SDLK_TAB, {.control = true}, &R::next, false},
                      KeyCase{"ctrl_shift_tab", SDLK_TAB, {.shift = true, .command = true}, &R::previous, false},
                      KeyCase{"up", SDLK_UP, {}, &R::previous, true},
                      KeyCase{"shift_up", SDLK_UP, {.shift = true}, &R::previous, false},
                      KeyCase{"alt_up", SDLK_UP, {.option = true}, &R::move_up, true},
                      KeyCase{"alt_shift_up", SDLK_UP, {.shift = true, .option = true}, &R::move_up, false},
                      KeyCase{"down", SDLK_DOWN, {}, &R::next, true},
                      KeyCase{"alt_down", SDLK_DOWN, {.option = true}, &R::move_down, true},
                      KeyCase{"enter", SDLK_RETURN, {}, &R::switch_selected, true},
                      KeyCase{"keypad_enter", SDLK_KP_ENTER, {}, &R::switch_selected, true},
                      KeyCase{"ctrl_enter", SDLK_RETURN, {.command = true}, &R::switch_selected, false},
                      KeyCase{"delete", SDLK_DELETE, {}, &R::delete_selected, true},
                      KeyCase{"backspace", SDLK_BACKSPACE, {}, &R::delete_selected, true},
                      KeyCase{"shift_backspace", SDLK_BACKSPACE, {.shift = true}, &R::delete_selected, false},
                      KeyCase{"ctrl_n", SDLK_n, {.command = true}, &R::new_profile, true},
                      KeyCase{"ctrl_super_n", SDLK_n, {.command = true, .control = true}, &R::new_profile, false},
                      KeyCase{"ctrl_shift_n", SDLK_n, {.shift = true, .command = true}, nullptr, false},
                      KeyCase{"plain_n", SDLK_n, {}, nullptr, false},
                      KeyCase{"ctrl_e", SDLK_e, {.command = true}, &R::edit_selected, true},
                      KeyCase{"ctrl_alt_e", SDLK_e, {.command = true, .option = true}, nullptr, false}));

TEST_F(ContentTest, RepeatedPressesMakeOneRequestAndAllPlainOnesAreTaken) {
  auto app = open(3);
  app.selected_id = "a";
  KeyPress repeat = press(SDLK_DOWN);
  repeat.repeat = true;
  app.keys.push(press(SDLK_DOWN));
  app.keys.push(repeat);
  take_content_shortcuts(app);
  EXPECT_EQ(app.selected_id, "b");
  EXPECT_TRUE(app.keys.empty());
}

TEST_F(ContentTest, RequestsRunInTheirFixedOrder) {
  auto app = open(3, "a");
  app.selected_id = "a";
  // Next, then the move of the profile selected by it, then the switch to it.
  ContentRequests r;
  r.next = true;
  r.move_down = true;
  r.switch_selected = true;
  run_content_requests(app, r);
  EXPECT_EQ(app.selected_id, "b");
  EXPECT_EQ(app.config.profiles[2].id, "b");
  EXPECT_EQ(app.config.active, "b");
  auto stored = load_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->profiles[2].id, "b");
}

TEST_F(ContentTest, NewAndEditOpenTheSheet) {
  auto app = open(2);
  app.selected_id = "b";
  ContentRequests edit;
  edit.edit_selected = true;
  run_content_requests(app, edit);
  EXPECT_TRUE(app.sheet_open);
  EXPECT_EQ(app.form.editing_id, "b");
  app.sheet_open = false;
  ContentRequests add;
  add.new_profile = true;
  run_content_requests(app, add);
  EXPECT_TRUE(app.sheet_open);
  EXPECT_FALSE(app.form.editing_id);
  app.sheet_open = false;
  app.selected_id.reset();
  run_content_requests(app, edit);  // nothing selected: nothing to edit
  EXPECT_FALSE(app.sheet_open);
}

// ---------------- reorder ----------------

TEST_F(ContentTest, MovingAtTheEndsChangesAndSavesNothing) {
  auto app = open(3);
  app.selected_id = "a";
  move_selected(app, true);
  app.selected_id = "c";
  move_selected(app, false);
  EXPECT_EQ(app.config.profiles[0].id, "a");
  EXPECT_EQ(app.config.profiles[2].id, "c");
  EXPECT_FALSE(std::filesystem::exists(*profiles_toml_path()));
}

TEST_F(ContentTest, AFailedSaveAfterAMoveKeepsTheOrder) {
  auto app = open(2);
  app.selected_id = "b";
  write_file(home / ".vesk", "a file where the directory belongs");
  LogCapture log;
  move_selected(app, true);
  EXPECT_TRUE(log.contains("ERROR tarn::ui::manage::list: 保存配置失败: "));
  EXPECT_EQ(app.config.profiles[0].id, "b");
}

// ---------------- delete ----------------

struct DeleteCase {
  const char* name;
  std::size_t n;
  std::optional<std::string> active;
  std::optional<std::string> selected;
  bool opens;
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeletePreconditions : public ContentTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeletePreconditions, OpenTheDialogOnlyForAnotherProfileOfAtLeastTwo) {
  const auto& c = GetParam();
  auto app = open(c.n, c.active);
  app.selected_id = c.selected;
  app.delete_focus = 1;
  request_delete_selected(app);
  EXPECT_EQ(app.delete_dialog_open, c.opens);
  if (c.opens) {
    EXPECT_EQ(app.pending_delete_id, c.selected);
    EXPECT_EQ(app.delete_focus, 0u);
  } else {
    EXPECT_FALSE(app.pending_delete_id);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DeletePreconditions,
                         ::testing::Values(DeleteCase{"another", 2, "a", "b", true},
                                           DeleteCase{"no_active", 2, std::nullopt, "a", true},
                                           DeleteCase{"the_active", 2, "a", "a", false},
                                           DeleteCase{"alone", 1, std::nullopt, "a", false},
                                           DeleteCase{"nothing_selected", 3, "a", std::nullopt, false}));

// ---------------- banner actions ----------------

TEST_F(ContentTest, BannerActionsActOnTheSelectedProfile) {
  auto app = open(2, "a");
  app.selected_id = "b";
  LogCapture log;
  run_content_banner_action(app, "test");
  EXPECT_EQ(world.tests_started, std::vector<std::string>{"b"});
  EXPECT_FALSE(app.testing_id);
  EXPECT_TRUE(log.contains("INFO tarn::ui::manage::detail: 从 Banner 启动异步测试: 配置"));
  run_content_banner_action(app, "test");  // replaces the first test's receiver
  EXPECT_EQ(world.tests_started.size(), 2u);
  // Only the later test's report is applied.
  world.test_senders[0].send(make_report("b", CheckStatus::Fail));
  apply_background_results(app);
  EXPECT_TRUE(world.applied_tests.empty());
  world.test_senders[1].send(make_report("b", CheckStatus::Pass));
  apply_background_results(app);
  EXPECT_EQ(world.applied_tests, std::vector<std::string>{"b"});

  run_content_banner_action(app, "use");
  EXPECT_EQ(app.config.active, "b");
  ASSERT_FALSE(app.banners.empty());
  EXPECT_EQ(app.banners[0].message, "建议先测试连接");

  app.selected_id = "gone";
  run_content_banner_action(app, "use");
  run_content_banner_action(app, "test");
  EXPECT_EQ(app.config.active, "b");
  EXPECT_EQ(world.tests_started.size(), 2u);
  run_content_banner_action(app, "other");
}

// ---------------- when the keyboard is the content's ----------------

class ContentFrames : public ContentTest {
 protected:
  HeadlessGui gui;
};

TEST_F(ContentFrames, KeysActOnlyWithoutTheSheetAndTheDeleteDialog) {
  auto app = open(3);
  app.selected_id = "a";
  gui.frame(app);
  app.keys.push(press(SDLK_DOWN));
  gui.frame(app);
  EXPECT_EQ(app.selected_id, "b");

  app.sheet_open = true;
  app.keys.push(press(SDLK_DOWN));
  gui.frame(app);
  EXPECT_EQ(app.selected_id, "b");
  app.sheet_open = false;

  app.selected_id = "c";
  request_delete_selected(app);
  app.keys.push(press(SDLK_UP));
  app.keys.push(press(SDLK_n, {.command = true}));
  gui.frame(app);
  EXPECT_EQ(app.selected_id, "c");
  EXPECT_FALSE(app.sheet_open);
}

TEST_F(ContentFrames, UnderTheWelcomeDialogKeysNeverOpenTheSheet) {
  auto app = ManageApp::create(config_of(0), true, world.services());
  ASSERT_TRUE(app.welcome_open);
  gui.frame(app);
  app.keys.push(press(SDLK_n, {.command = true}));
  gui.frame(app);
  EXPECT_FALSE(app.sheet_open);

  auto listed = open(3);
  listed.selected_id = "a";
  listed.welcome_open = true;
  gui.frame(listed);
  listed.keys.push(press(SDLK_DOWN));
  listed.keys.push(press(SDLK_e, {.command = true}));
  gui.frame(listed);
  EXPECT_EQ(listed.selected_id, "b") << "moving the selection stays on";
  EXPECT_FALSE(listed.sheet_open);
}

}  // namespace
}  // namespace vesk::testing
