// The list and the detail view in headless frames: a click selects, a double click selects and
// switches in one frame, the context menu at the ends of the list, the footer's buttons, the
// default-model chips with their save and settings sync, the credential toggle and the test and
// use buttons; in a list taller than its view, the selected row kept in view after a keyboard
// move, a save and a reload, and the scroll left to the user after the wheel and a click.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/claude.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "core/stored_config.h"
#include "headless.h"
#include "support/temp_home.h"
#include "ui/manage/detail.h"
#include "ui/manage/form.h"
#include "ui/manage/list.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/theme.h"
#include "ui/manage/window_config.h"

namespace vesk::testing {
namespace {

using namespace ui;
using AC = AuthChannel;

ImGuiWindow* child(std::string_view name) { return HeadlessGui::child(name); }

class ListDetailTest : public ::testing::Test {
 protected:
  ListDetailTest() {
    LoadedConfig c;
    Profile a = make_profile("a", "甲", AC::AnthropicKey, "sk-ant-api03-0123456789abcdef");
    Profile b = make_profile("b", "乙", AC::Glm, "glm-key-0123456789");
    Profile s = make_profile("s", "订阅", AC::AnthropicSubscription, "");
    c.profiles = {a, b, s};
    c.active = "a";
    app.emplace(ManageApp::create(c, false, world.services()));
    clock.install(app->clock);
    gui.frames(*app, 2);
  }

  // The middle of a profile's row of the list, as the next frame lays it out.
  ImVec2 row(const char* profile_id) {
    ImGuiWindow* rows = child("rows");
    EXPECT_NE(rows, nullptr);
    const auto rect =
        rows != nullptr ? gui.widget_rect(*app, rows, HeadlessGui::id_in(rows, {profile_id})) : std::nullopt;
    EXPECT_TRUE(rect) << "no row of " << profile_id;
    return rect ? rect->GetCenter() : ImVec2(-1, -1);
  }

  // A click on a widget of the detail view, by the way to its id.
  [[nodiscard]] bool click_in_detail(std::initializer_list<HeadlessGui::IdPart> path) {
    ImGuiWindow* w = child("detail_view");
    return w != nullptr && gui.click_widget(*app, w, HeadlessGui::id_in(w, path));
  }

  void right_click(ImVec2 at) {
    gui.move_mouse(at);
    gui.frame(*app);
    gui.io().MouseDown[1] = true;
    gui.frame(*app);
    gui.io().MouseDown[1] = false;
    gui.frame(*app);
  }

  // The open context menu's window.
  static ImGuiWindow* menu() {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) != 0) return w;
    }
    return nullptr;
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& p : app->config.profiles) out.push_back(p.id);
    return out;
  }

  TempHome home;
  FakeWorld world;
  FakeClock clock;
  HeadlessGui gui;
  std::optional<ManageApp> app;
};

TEST_F(ListDetailTest, AClickSelectsAndHidesTheCredential) {
  app->reveal_credential = true;
  gui.click(*app, row("b"));
  EXPECT_EQ(app->selected_id, "b");
  EXPECT_FALSE(app->reveal_credential);
  EXPECT_EQ(app->config.active, "a") << "a single click does not switch";
  app->reveal_credential = true;
  gui.click(*app, row("b"));  // the selected row again
  EXPECT_FALSE(app->reveal_credential);
}

TEST_F(ListDetailTest, ADoubleClickSelectsAndSwitchesInOneFrame) {
  gui.click(*app, row("b"));
  app->selected_id = "a";  // the selection moved away between the two clicks
  gui.io().MouseDown[0] = true;
  gui.frame(*app);
  EXPECT_EQ(app->selected_id, "b");
  EXPECT_EQ(app->config.active, "b");
  EXPECT_EQ(app->active_id_cache, "b");
  gui.io().MouseDown[0] = false;
  gui.frame(*app);
  EXPECT_NE(read_file(settings_path(home)).find("glm-key-0123456789"), std::string::npos);
}

TEST_F(ListDetailTest, TheContextMenuHasTheMenuMarginOnEverySide) {
  right_click(row("b"));
  gui.frame(*app);
  ImGuiWindow* m = menu();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->WindowPadding.x, MENU_MARGIN);
  EXPECT_EQ(m->WindowPadding.y, MENU_MARGIN);
  EXPECT_FLOAT_EQ(m->Size.y, m->ContentSize.y + 2 * MENU_MARGIN);
}

// The hover text of a disabled test button, in each appearance.
class DetailTooltip : public ListDetailTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DetailTooltip, HasTheWindowMarginInsideItsBorderAndAFillApartFromThePanel) {
  const bool dark = GetParam();
  world.dark = dark;
  gui.click(*app, row("s"));  // a subscription: nothing to test
  ImGuiWindow* detail = child("detail_view");
  ASSERT_NE(detail, nullptr);
  ASSERT_EQ(gui.widget_disabled(*app, detail, HeadlessGui::id_in(detail, {"测试连接##detail_test"})), true);
  gui.frames(*app, 2);  // the mouse stays on it; a tooltip is measured in its first frame
  ImGuiWindow* tip = nullptr;
  for (ImGuiWindow* w : GImGui->Windows) {
    if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip) != 0) tip = w;
  }
  ASSERT_NE(tip, nullptr) << "no hover text";
  EXPECT_EQ(tip->WindowPadding.x, WINDOW_MARGIN);
  EXPECT_EQ(tip->WindowPadding.y, WINDOW_MARGIN);
  EXPECT_FLOAT_EQ(tip->Size.x, tip->ContentSize.x + 2 * WINDOW_MARGIN);
  EXPECT_FLOAT_EQ(tip->Size.y, tip->ContentSize.y + 2 * WINDOW_MARGIN);
  // Its background is the first shape it draws.
  ASSERT_FALSE(tip->DrawList->VtxBuffer.empty());
  EXPECT_EQ(tip->DrawList->VtxBuffer[0].col, tooltip_fill(dark));
  EXPECT_NE(tooltip_fill(dark), palette(dark).panel_bg);
}

INSTANTIATE_TEST_SUITE_P(Appearances, DetailTooltip, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "Dark" : "Light"); });

TEST_F(ListDetailTest, TheContextMenuMovesRowsAndKnowsTheEnds) {
  right_click(row("a"));
  ImGuiWindow* m = menu();
  ASSERT_NE(m, nullptr);
  const ImGuiID up = HeadlessGui::id_in(m, {"上移  (Alt+上)"});
  const ImGuiID down = HeadlessGui::id_in(m, {"下移  (Alt+下)"});
  // On the first row "上移" is disabled and a click on it does nothing.
  EXPECT_EQ(gui.widget_disabled(*app, m, up), true);
  ASSERT_TRUE(gui.click_widget(*app, m, up));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "s"}));
  EXPECT_EQ(gui.widget_disabled(*app, m, down), false);
  ASSERT_TRUE(gui.click_widget(*app, m, down));
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a", "s"}));
  gui.frame(*app);
  EXPECT_EQ(menu(), nullptr) << "the menu closes";
  auto stored = load_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->profiles[0].id, "b");

  right_click(row("s"));
  m = menu();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(gui.widget_disabled(*app, m, HeadlessGui::id_in(m, {"下移  (Alt+下)"})), true);
  ASSERT_TRUE(gui.click_widget(*app, m, HeadlessGui::id_in(m, {"上移  (Alt+上)"})));
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "s", "a"}));
}

TEST_F(ListDetailTest, EscapeClosesTheRowsContextMenuAndNothingElse) {
  right_click(row("b"));
  ASSERT_NE(menu(), nullptr);
  const auto selected = app->selected_id;
  app->keys.push(press(SDLK_ESCAPE));
  gui.frame(*app);
  EXPECT_EQ(menu(), nullptr);
  EXPECT_EQ(app->selected_id, selected);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "s"}));
}

TEST_F(ListDetailTest, TheFooterDeletesOnlyWhatMayBeDeletedAndAdds) {
  ImGuiWindow* list = child("profile_list");
  ASSERT_NE(list, nullptr);
  const ImGuiID remove = HeadlessGui::id_in(list, {"− 删除所选##list_delete"});
  const ImGuiID add = HeadlessGui::id_in(list, {"+ 新增配置##list_add"});
  ASSERT_TRUE(gui.click_widget(*app, list, remove));  // "a" is the active profile: nothing happens
  EXPECT_FALSE(app->delete_dialog_open);
  app->selected_id = "b";
  ASSERT_TRUE(gui.click_widget(*app, list, remove));
  EXPECT_TRUE(app->delete_dialog_open);
  EXPECT_EQ(app->pending_delete_id, "b");
  app->delete_dialog_open = false;
  app->pending_delete_id.reset();
  gui.frame(*app);
  ASSERT_TRUE(gui.click_widget(*app, list, add));
  EXPECT_TRUE(app->sheet_open);
}

// The divider between the footer's buttons: a plain line on whole pixels, no stroke's caps or
// anti-aliased fringe, at the scales a desktop may have.
TEST_F(ListDetailTest, TheFootersDividerIsAOnePointLineOnWholePixelsAtEveryScale) {
  const ImU32 border = palette(false).border;
  const auto same_hue = [&](ImU32 c) { return (c & ~IM_COL32_A_MASK) == (border & ~IM_COL32_A_MASK); };
  for (const float scale : {1.0f, 1.5f, 2.0f}) {
    SCOPED_TRACE(scale);
    gui.io().DisplayFramebufferScale = ImVec2(scale, scale);
    gui.frames(*app, 2);
    ImGuiWindow* list = child("profile_list");
    ASSERT_NE(list, nullptr);
    const float footer_top = list->Pos.y + list->Size.y - 60;
    // The footer's frame spans the border-coloured shapes at its foot; the divider stands inside.
    float frame_left = FLT_MAX, frame_right = -FLT_MAX;
    for (const ImDrawVert& v : list->DrawList->VtxBuffer) {
      if (!same_hue(v.col) || v.pos.y < footer_top) continue;
      frame_left = std::min(frame_left, v.pos.x);
      frame_right = std::max(frame_right, v.pos.x);
    }
    float left = FLT_MAX, right = -FLT_MAX, top = FLT_MAX, bottom = -FLT_MAX;
    for (const ImDrawVert& v : list->DrawList->VtxBuffer) {
      if (!same_hue(v.col) || v.pos.y < footer_top || v.pos.x < frame_left + 8 || v.pos.x > frame_right - 8) continue;
      EXPECT_EQ(v.col, drawable(Stroke{0.5f, border}).color) << "no fringe at " << v.pos.x << ", " << v.pos.y;
      left = std::min(left, v.pos.x);
      right = std::max(right, v.pos.x);
      top = std::min(top, v.pos.y);
      bottom = std::max(bottom, v.pos.y);
    }
    ASSERT_LT(left, right) << "the divider is drawn";
    EXPECT_NEAR(left * scale, std::round(left * scale), 1e-3);
    EXPECT_NEAR(right * scale, std::round(right * scale), 1e-3);
    EXPECT_NEAR((right - left) * scale, std::max(1.0f, std::round(scale)), 1e-3);
    EXPECT_NEAR(bottom - top, 16, 1);
  }
}

TEST_F(ListDetailTest, AChipSavesAndRewritesTheSettingsOfTheActiveProfile) {
  ASSERT_TRUE(click_in_detail({"default_model_chips", "haiku"}));
  EXPECT_EQ(app->config.profiles[0].default_model, "haiku");
  auto stored = load_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->profiles[0].default_model, "haiku");
  EXPECT_NE(read_file(settings_path(home)).find("\"model\": \"haiku\""), std::string::npos);

  ASSERT_TRUE(click_in_detail({"default_model_chips", "default"}));
  EXPECT_FALSE(app->config.profiles[0].default_model);
  EXPECT_EQ(read_file(settings_path(home)).find("\"model\""), std::string::npos);
}

TEST_F(ListDetailTest, AChipOfAnotherProfileLeavesTheSettingsAlone) {
  app->selected_id = "b";
  gui.frames(*app, 2);
  ASSERT_TRUE(click_in_detail({"default_model_chips", "opus"}));
  EXPECT_EQ(app->config.profiles[1].default_model, "opus");
  EXPECT_FALSE(std::filesystem::exists(settings_path(home)));
}

TEST_F(ListDetailTest, AFailedChipSaveAndSyncAreLogged) {
  std::filesystem::create_directories(home / ".claude");
  write_file(settings_path(home), "{ not json");
  write_file(home / ".vesk", "a file where the directory belongs");
  LogCapture log;
  set_selected_default_model(*app, "sonnet");
  EXPECT_TRUE(log.contains("ERROR tarn::ui::manage::detail: 保存配置失败: "));
  EXPECT_TRUE(log.contains("ERROR tarn::ui::manage::detail: 同步 Claude 配置失败: "));
  EXPECT_EQ(app->config.profiles[0].default_model, "sonnet");
}

TEST_F(ListDetailTest, TheToggleRevealsTheCredential) {
  ASSERT_TRUE(click_in_detail({"显示##reveal"}));
  EXPECT_TRUE(app->reveal_credential);
  ASSERT_TRUE(click_in_detail({"隐藏##reveal"}));
  EXPECT_FALSE(app->reveal_credential);
}

TEST_F(ListDetailTest, TheTestButtonStartsATestAndWaitsForIt) {
  LogCapture log;
  ASSERT_TRUE(click_in_detail({"测试连接##detail_test"}));
  EXPECT_EQ(world.tests_started, std::vector<std::string>{"a"});
  EXPECT_EQ(app->testing_id, "a");
  EXPECT_TRUE(log.contains("INFO tarn::ui::manage::detail: 启动异步测试: 甲"));
  ASSERT_TRUE(click_in_detail({"测试中...##detail_test"}));  // disabled
  EXPECT_EQ(world.tests_started.size(), 1u);
  world.test_senders[0].send(make_report("a", CheckStatus::Pass));
  gui.frame(*app);
  EXPECT_FALSE(app->testing_id);
  EXPECT_EQ(world.applied_tests, std::vector<std::string>{"a"});
}

TEST_F(ListDetailTest, UseSwitchesAndIsInertForTheProfileInEffect) {
  app->selected_id = "b";
  gui.frames(*app, 2);
  ASSERT_TRUE(click_in_detail({"使用##detail_use"}));
  EXPECT_EQ(app->config.active, "b");
  EXPECT_EQ(app->active_id_cache, "b");
  ASSERT_FALSE(app->banners.empty());
  EXPECT_EQ(app->banners[0].message, "建议先测试连接");
  // "b" is now in effect: the button does nothing, even when "b" is no longer recorded active.
  app->config.active = "a";
  const auto banners = app->banners.size();
  ASSERT_TRUE(click_in_detail({"使用##detail_use"}));
  EXPECT_EQ(app->config.active, "a");
  EXPECT_EQ(app->banners.size(), banners);
}

TEST_F(ListDetailTest, EmptyStateForNoOrAMissingSelection) {
  app->selected_id = "gone";
  gui.frames(*app, 2);
  ImGuiWindow* detail = child("detail_view");
  ASSERT_NE(detail, nullptr);
  EXPECT_FALSE(gui.widget_rect(*app, detail, HeadlessGui::id_in(detail, {"default_model_chips", "default"})));
}

TEST_F(ListDetailTest, TheEditButtonOpensTheForm) {
  ASSERT_TRUE(click_in_detail({"编辑##detail_edit"}));
  EXPECT_TRUE(app->sheet_open);
  EXPECT_EQ(app->form.editing_id, "a");
}

TEST_F(ListDetailTest, ALongListLaysOutOnlyTheRowsInView) {
  for (int i = 0; i < 500; ++i)
    app->config.profiles.push_back(make_profile("x" + std::to_string(i), "名", AC::Glm, "k"));
  gui.frames(*app, 2);
  ImGuiWindow* rows = child("rows");
  ASSERT_NE(rows, nullptr);
  EXPECT_GT(rows->ContentSize.y, 500 * LIST_ROW_HEIGHT) << "the scroll range covers every row";
  // Scrolled to the end, the last row is there to click.
  ImGui::SetScrollY(rows, rows->ScrollMax.y);
  rows->Scroll.y = rows->ContentSize.y;
  gui.frames(*app, 2);
  gui.click(*app, row("x499"));
  EXPECT_EQ(app->selected_id, "x499");
}

// ---------------- a list taller than its view ----------------

std::string id_of(std::size_t i) { return "p" + std::to_string(i); }

Config numbered_profiles(std::size_t first, std::size_t count) {
  Config c;
  for (std::size_t i = first; i < first + count; ++i) {
    c.profiles.push_back(make_profile(id_of(i), "配置 " + std::to_string(i), AC::Glm, "key"));
  }
  return c;
}

class LongList : public ::testing::Test {
 protected:
  static constexpr std::size_t COUNT = 30;

  LongList() {
    Config c = numbered_profiles(0, COUNT);
    c.active = id_of(0);
    EXPECT_TRUE(save_config(c));
    auto loaded = load_stored_config();
    EXPECT_TRUE(loaded);
    app.emplace(ManageApp::create(std::move(*loaded), false, world.services()));
    gui.frames(*app, 2);
    EXPECT_LT(last_whole_in_view(), COUNT - 1) << "the list is taller than its view";
  }

  static ImGuiWindow* rows() { return HeadlessGui::child("rows"); }
  // Row i as the last frame laid the rows out, and the part of the scroll area in view.
  static ImRect row_rect(std::size_t i) {
    const ImVec2 start = rows()->DC.CursorStartPos;
    const float top = start.y + static_cast<float>(i) * LIST_ROW_STRIDE;
    return ImRect(start.x, top, start.x + 100, top + LIST_ROW_HEIGHT);
  }
  static ImRect view() { return rows()->InnerClipRect; }
  static bool whole_in_view(std::size_t i) {
    return row_rect(i).Min.y >= view().Min.y && row_rect(i).Max.y <= view().Max.y;
  }
  static std::size_t last_whole_in_view() {
    std::size_t i = 0;
    while (i + 1 < COUNT && !whole_in_view(i)) ++i;
    while (i + 1 < COUNT && whole_in_view(i + 1)) ++i;
    return i;
  }
  static std::size_t first_whole_in_view() {
    std::size_t i = 0;
    while (i + 1 < COUNT && !whole_in_view(i)) ++i;
    return i;
  }

  void select(std::size_t i) {
    app->selected_id = id_of(i);
    gui.frames(*app, 2);
  }
  void wheel(float notches) {
    gui.move_mouse(view().GetCenter());
    gui.io().MouseWheel = notches;
    gui.frame(*app);
    gui.io().MouseWheel = 0;
    gui.frames(*app, 2);
  }
  [[nodiscard]] std::optional<std::size_t> selected() const {
    for (std::size_t i = 0; i < app->config.profiles.size(); ++i) {
      if (app->config.profiles[i].id == app->selected_id) return i;
    }
    return std::nullopt;
  }

  TempHome home;
  FakeWorld world;
  HeadlessGui gui;
  std::optional<ManageApp> app;
};

// Where the move starts: which row is selected, and where the list stands.
enum class Start : std::uint8_t {
  LastInViewAtTheTop,   // the list at its top, the last row whole in view selected
  FirstRow,             // the list at its top, the first row selected
  LastRow,              // the list at its end, the last row selected
  FirstInViewAtTheEnd,  // the list at its end, the first row whole in view selected
  FirstRowWheeledAway,  // the first row selected, the wheel then scrolled the list to its end
};
// Which edge of the view the row comes in at: the list scrolls just far enough.
enum class Edge : std::uint8_t { Top, Bottom };

struct KeyMove {
  const char* name;
  Start start;
  SDL_Keycode key;
  platform::Modifiers modifiers;
  Edge edge;
};

void PrintTo(const KeyMove& m, std::ostream* os) { *os << m.name; }

class KeyMoves : public LongList, public ::testing::WithParamInterface<KeyMove> {
 protected:
  // Sets the start up; returns the row the move leads to.
  std::size_t set_up(Start start) {
    switch (start) {
      case Start::LastInViewAtTheTop: {
        const std::size_t k = last_whole_in_view();
        select(k);
        return k + 1;
      }
      case Start::FirstRow: select(0); return COUNT - 1;
      case Start::LastRow:
        select(COUNT - 1);
        EXPECT_TRUE(whole_in_view(COUNT - 1));
        return 0;
      case Start::FirstInViewAtTheEnd: {
        select(COUNT - 1);
        const std::size_t f = first_whole_in_view();
        select(f);
        return f - 1;
      }
      case Start::FirstRowWheeledAway:
        select(0);
        wheel(-100);
        EXPECT_FALSE(whole_in_view(0)) << "the wheel scrolls the selection away";
        return 1;
    }
    return 0;
  }
};

TEST_P(KeyMoves, EndWithTheSelectedRowWholeInView) {
  const KeyMove& move = GetParam();
  const std::size_t to = set_up(move.start);
  app->keys.push(press(move.key, move.modifiers));
  gui.frame(*app);
  ASSERT_EQ(selected(), to);
  EXPECT_TRUE(whole_in_view(to)) << "in the frame of the key";
  gui.frames(*app, 2);
  EXPECT_TRUE(whole_in_view(to));
  // Just far enough: the row stands at the edge it came in by, its margin included.
  const ImRect r = row_rect(to);
  const float gap = move.edge == Edge::Top ? r.Min.y - view().Min.y : view().Max.y - r.Max.y;
  EXPECT_GE(gap, 0.0f);
  EXPECT_LT(gap, LIST_ROWS_MARGIN + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyMoves,
    ::testing::Values(KeyMove{"DownBelowTheView", Start::LastInViewAtTheTop, SDLK_DOWN, {}, Edge::Bottom},
                      KeyMove{"TabBelowTheView", Start::LastInViewAtTheTop, SDLK_TAB, {}, Edge::Bottom},
                      KeyMove{"UpOnTheFirstRowWrapsToTheLast", Start::FirstRow, SDLK_UP, {}, Edge::Bottom},
                      KeyMove{"DownOnTheLastRowWrapsToTheFirst", Start::LastRow, SDLK_DOWN, {}, Edge::Top},
                      KeyMove{"UpAboveTheView", Start::FirstInViewAtTheEnd, SDLK_UP, {}, Edge::Top},
                      KeyMove{"ShiftTabAboveTheView", Start::FirstInViewAtTheEnd, SDLK_TAB, {.shift = true}, Edge::Top},
                      KeyMove{"DownAfterTheWheel", Start::FirstRowWheeledAway, SDLK_DOWN, {}, Edge::Top}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(LongList, ANewProfileSavedIsBroughtIntoView) {
  select(0);
  open_new_profile_form(*app);
  choose_provider(app->form, PROVIDER_GLM);
  app->form.name = "新的配置";
  app->form.credential = "glm-key";
  ASSERT_TRUE(validate_and_save_form(*app));
  gui.frames(*app, 2);
  ASSERT_EQ(selected(), COUNT);
  EXPECT_TRUE(whole_in_view(COUNT));
}

TEST_F(LongList, AReloadThatMovesTheSelectionBringsItIntoView) {
  select(2);
  Config outside = numbered_profiles(100, 20);
  for (Profile& p : numbered_profiles(0, COUNT).profiles) outside.profiles.push_back(std::move(p));
  outside.active = id_of(0);
  ASSERT_TRUE(save_config(outside));
  ASSERT_TRUE(take_outside_config_change(*app));
  gui.frame(*app);
  ASSERT_EQ(selected(), 22u);
  EXPECT_TRUE(whole_in_view(22));
}

TEST_F(LongList, TheWheelAndAClickLeaveTheScrollToTheUser) {
  select(0);
  wheel(-1);
  const float scrolled = rows()->Scroll.y;
  EXPECT_GT(scrolled, 0.0f);
  EXPECT_FALSE(whole_in_view(0)) << "the selection stays where the wheel took the list";
  // A click on the part in view of a row the view cuts selects it where it stands.
  std::optional<std::size_t> cut;
  for (std::size_t i = 0; i < COUNT && !cut; ++i) {
    const ImRect r = row_rect(i);
    if ((r.Min.y < view().Min.y && r.Max.y > view().Min.y) || (r.Min.y < view().Max.y && r.Max.y > view().Max.y))
      cut = i;
  }
  ASSERT_TRUE(cut);
  ImRect part = row_rect(*cut);
  part.ClipWith(view());
  gui.click(*app, part.GetCenter());
  gui.frames(*app, 2);
  EXPECT_EQ(selected(), cut);
  EXPECT_EQ(rows()->Scroll.y, scrolled);
}

}  // namespace
}  // namespace vesk::testing
