// The list and the detail view in headless frames: a click selects, a double click selects and
// switches in one frame, the context menu at the ends of the list, the footer's buttons, the
// default-model chips with their save and settings sync, the credential toggle and the test and
// use buttons.
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/claude.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "headless.h"
#include "support/temp_home.h"
#include "ui/manage/detail.h"
#include "ui/manage/list.h"
#include "ui/manage/manage_app.h"

namespace vesk::testing {
namespace {

using namespace ui;
using AC = AuthChannel;

// A child window of the frame by the name it was begun with.
ImGuiWindow* child(std::string_view name) {
  for (ImGuiWindow* w : GImGui->Windows) {
    const std::string_view full(w->Name);
    const auto slash = full.rfind('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view last = full.substr(slash + 1);
    if (last.starts_with(name) && last.size() == name.size() + 9 && last[name.size()] == '_') return w;
  }
  return nullptr;
}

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

  // The centre of row i of the list, as laid out in the last frame.
  ImVec2 row(std::size_t i) {
    ImGuiWindow* rows = child("rows");
    EXPECT_NE(rows, nullptr);
    const float y = rows->Pos.y + 1 + static_cast<float>(i) * (LIST_ROW_HEIGHT + LIST_ROW_GAP) + LIST_ROW_HEIGHT / 2;
    return ImVec2(rows->Pos.x + PROFILE_LIST_WIDTH / 2, y);
  }

  // Finds where an enabled item of the window is by hovering over its area, a few points at a
  // time (a disabled item is hovered too, but flagged).
  std::optional<ImVec2> locate(ImGuiWindow* window, ImGuiID id, bool* disabled = nullptr) {
    for (float y = window->Pos.y + 2; y < window->Pos.y + window->Size.y; y += 3) {
      for (float x = window->Pos.x + 2; x < window->Pos.x + window->Size.x; x += 12) {
        gui.move_mouse(ImVec2(x, y));
        gui.frame(*app);
        if (GImGui->HoveredId != id) continue;
        if (disabled != nullptr) *disabled = GImGui->HoveredIdDisabled;
        else if (GImGui->HoveredIdDisabled) return std::nullopt;
        return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }

  std::optional<ImVec2> locate_in_detail(std::initializer_list<const char*> path) {
    ImGuiWindow* w = child("detail_view");
    if (w == nullptr) return std::nullopt;
    ImGuiID id = w->ID;
    for (const char* part : path) id = ImHashStr(part, 0, id);
    return locate(w, id);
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
  gui.click(*app, row(1));
  EXPECT_EQ(app->selected_id, "b");
  EXPECT_FALSE(app->reveal_credential);
  EXPECT_EQ(app->config.active, "a") << "a single click does not switch";
  app->reveal_credential = true;
  gui.click(*app, row(1));  // the selected row again
  EXPECT_FALSE(app->reveal_credential);
}

TEST_F(ListDetailTest, ADoubleClickSelectsAndSwitchesInOneFrame) {
  gui.click(*app, row(1));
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

TEST_F(ListDetailTest, TheContextMenuMovesRowsAndKnowsTheEnds) {
  right_click(row(0));
  ImGuiWindow* m = menu();
  ASSERT_NE(m, nullptr);
  const ImGuiID up = ImHashStr("上移  (Option+上)", 0, m->ID);
  const ImGuiID down = ImHashStr("下移  (Option+下)", 0, m->ID);
  // On the first row "上移" is disabled and a click on it does nothing.
  bool disabled = false;
  const auto up_at = locate(m, up, &disabled);
  ASSERT_TRUE(up_at);
  EXPECT_TRUE(disabled);
  gui.click(*app, *up_at);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "s"}));
  const auto down_at = locate(m, down);
  ASSERT_TRUE(down_at);
  gui.click(*app, *down_at);
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a", "s"}));
  gui.frame(*app);
  EXPECT_EQ(menu(), nullptr) << "the menu closes";
  auto stored = load_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->profiles[0].id, "b");

  right_click(row(2));
  m = menu();
  ASSERT_NE(m, nullptr);
  disabled = false;
  ASSERT_TRUE(locate(m, ImHashStr("下移  (Option+下)", 0, m->ID), &disabled));
  EXPECT_TRUE(disabled);
  const auto last_up = locate(m, ImHashStr("上移  (Option+上)", 0, m->ID));
  ASSERT_TRUE(last_up);
  gui.click(*app, *last_up);
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "s", "a"}));
}

TEST_F(ListDetailTest, TheFooterDeletesOnlyWhatMayBeDeletedAndAdds) {
  ImGuiWindow* list = child("profile_list");
  ASSERT_NE(list, nullptr);
  const ImGuiID remove = ImHashStr("− 删除所选##list_delete", 0, list->ID);
  const ImGuiID add = ImHashStr("+ 新增配置##list_add", 0, list->ID);
  const auto remove_at = locate(list, remove);
  ASSERT_TRUE(remove_at);
  gui.click(*app, *remove_at);  // "a" is the active profile: disabled
  EXPECT_FALSE(app->delete_dialog_open);
  app->selected_id = "b";
  gui.click(*app, *remove_at);
  EXPECT_TRUE(app->delete_dialog_open);
  EXPECT_EQ(app->pending_delete_id, "b");
  app->delete_dialog_open = false;
  app->pending_delete_id.reset();
  gui.frame(*app);
  const auto add_at = locate(list, add);
  ASSERT_TRUE(add_at);
  gui.click(*app, *add_at);
  EXPECT_TRUE(app->sheet_open);
}

TEST_F(ListDetailTest, AChipSavesAndRewritesTheSettingsOfTheActiveProfile) {
  const auto haiku = locate_in_detail({"default_model_chips", "haiku"});
  ASSERT_TRUE(haiku);
  gui.click(*app, *haiku);
  EXPECT_EQ(app->config.profiles[0].default_model, "haiku");
  auto stored = load_config();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->profiles[0].default_model, "haiku");
  EXPECT_NE(read_file(settings_path(home)).find("\"model\": \"haiku\""), std::string::npos);

  const auto plain = locate_in_detail({"default_model_chips", "default"});
  ASSERT_TRUE(plain);
  gui.click(*app, *plain);
  EXPECT_FALSE(app->config.profiles[0].default_model);
  EXPECT_EQ(read_file(settings_path(home)).find("\"model\""), std::string::npos);
}

TEST_F(ListDetailTest, AChipOfAnotherProfileLeavesTheSettingsAlone) {
  app->selected_id = "b";
  gui.frames(*app, 2);
  const auto opus = locate_in_detail({"default_model_chips", "opus"});
  ASSERT_TRUE(opus);
  gui.click(*app, *opus);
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
  const auto toggle = locate_in_detail({"显示##reveal"});
  ASSERT_TRUE(toggle);
  gui.click(*app, *toggle);
  EXPECT_TRUE(app->reveal_credential);
  gui.click(*app, *toggle);  // now "隐藏", at the same place
  EXPECT_FALSE(app->reveal_credential);
}

TEST_F(ListDetailTest, TheTestButtonStartsATestAndWaitsForIt) {
  const auto test = locate_in_detail({"测试连接##detail_test"});
  ASSERT_TRUE(test);
  LogCapture log;
  gui.click(*app, *test);
  EXPECT_EQ(world.tests_started, std::vector<std::string>{"a"});
  EXPECT_EQ(app->testing_id, "a");
  EXPECT_TRUE(log.contains("INFO tarn::ui::manage::detail: 启动异步测试: 甲"));
  gui.click(*app, *test);  // "测试中..." is disabled
  EXPECT_EQ(world.tests_started.size(), 1u);
  world.test_senders[0].send(make_report("a", CheckStatus::Pass));
  gui.frame(*app);
  EXPECT_FALSE(app->testing_id);
  EXPECT_EQ(world.applied_tests, std::vector<std::string>{"a"});
}

TEST_F(ListDetailTest, UseSwitchesAndIsInertForTheProfileInEffect) {
  app->selected_id = "b";
  gui.frames(*app, 2);
  const auto use = locate_in_detail({"使用##detail_use"});
  ASSERT_TRUE(use);
  gui.click(*app, *use);
  EXPECT_EQ(app->config.active, "b");
  EXPECT_EQ(app->active_id_cache, "b");
  ASSERT_FALSE(app->banners.empty());
  EXPECT_EQ(app->banners[0].message, "建议先测试连接");
  // "b" is now in effect: the button does nothing, even when "b" is no longer recorded active.
  app->config.active = "a";
  const auto banners = app->banners.size();
  gui.click(*app, *use);
  EXPECT_EQ(app->config.active, "a");
  EXPECT_EQ(app->banners.size(), banners);
}

TEST_F(ListDetailTest, EmptyStateForNoOrAMissingSelection) {
  app->selected_id = "gone";
  gui.frames(*app, 2);
  EXPECT_FALSE(locate_in_detail({"default_model_chips", "default"}));
}

TEST_F(ListDetailTest, TheEditButtonOpensTheForm) {
  const auto edit = locate_in_detail({"编辑##detail_edit"});
  ASSERT_TRUE(edit);
  gui.click(*app, *edit);
  EXPECT_TRUE(app->sheet_open);
  EXPECT_EQ(app->form.editing_id, "a");
}

TEST_F(ListDetailTest, ALongListLaysOutOnlyTheRowsInView) {
  for (int i = 0; i < 500; ++i) app->config.profiles.push_back(make_profile("x" + std::to_string(i), "名", AC::Glm, "k"));
  gui.frames(*app, 2);
  ImGuiWindow* rows = child("rows");
  ASSERT_NE(rows, nullptr);
  EXPECT_GT(rows->ContentSize.y, 500 * LIST_ROW_HEIGHT) << "the scroll range covers every row";
  // Scrolled to the end, the last row is there to click.
  ImGui::SetScrollY(rows, rows->ScrollMax.y);
  rows->Scroll.y = rows->ContentSize.y;
  gui.frames(*app, 2);
  const float y = rows->Pos.y + rows->Size.y - LIST_ROW_HEIGHT / 2 - 2;
  gui.click(*app, ImVec2(rows->Pos.x + 60, y));
  EXPECT_EQ(app->selected_id, "x499");
}

}  // namespace
}  // namespace vesk::testing
