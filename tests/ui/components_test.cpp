// Shared widgets: masking, the style per frame, framed groups, the layer order and the key queue.
#include <gtest/gtest.h>

#include "headless.h"
#include "support/temp_home.h"
#include "ui/manage/frames.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/layers.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/secrets.h"
#include "ui/manage/theme.h"
#include "ui/manage/ui_context.h"

namespace vesk::testing {
namespace {

using namespace ui;

void expect_point(ImVec2 actual, ImVec2 expected) {
  EXPECT_FLOAT_EQ(actual.x, expected.x);
  EXPECT_FLOAT_EQ(actual.y, expected.y);
}

struct MaskCase {
  std::string secret;
  std::string shown;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << c.secret.substr(0, 24);
  if (c.secret.size() > 24) *os << "... (" << c.secret.size() << " bytes)";
}

class Mask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Mask, CountsCharactersNotBytes) { EXPECT_EQ(mask_secret(GetParam().secret), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Table, Mask,
    ::testing::Values(MaskCase{"", "••••••••"}, MaskCase{"abc", "••••••••"}, MaskCase{"12345678", "••••••••"},
                      MaskCase{"123456789", "1234 •••• •••• 6789"},
                      MaskCase{"sk-ant-api03-abcdefXYZ", "sk-a •••• •••• fXYZ"},
                      MaskCase{"一二三四五六七八", "••••••••"},
                      MaskCase{"一二三四五六七八九", "一二三四 •••• •••• 六七八九"},
                      MaskCase{"ab\xff\xfe"
                               "cdefgh",
                               "ab\xff\xfe •••• •••• efgh"},
                      // The ends alone decide, however long the secret.
                      MaskCase{std::string(1 << 20, 'k') + "末尾四字", "kkkk •••• •••• 末尾四字"},
                      MaskCase{"abcdefgh\xE4\xB8", "abcd •••• •••• gh\xE4\xB8"},
                      MaskCase{"abcd\x80\x80\x80\x80\x80\x80", "abcd •••• •••• \x80\x80\x80\x80"}));

TEST(Palette, TheAccentIsSharedAndTheLightSelectionComesFrom007AFF) {
  EXPECT_EQ(palette(true).accent, palette(false).accent);
  EXPECT_EQ(palette(false).accent_soft, rgba(0x00, 0x7A, 0xFF, 175));
  EXPECT_EQ(palette(true).accent_soft, rgba(10, 132, 255, 38));
  EXPECT_NE(palette(true), palette(false));
}

TEST(Colors, ScalingPremultipliedChannelsScalesTheAlpha) {
  EXPECT_EQ(scale_premultiplied(rgb(0x34C759), 0.2f), rgba(0x34, 0xC7, 0x59, 51));
  EXPECT_EQ(scale_premultiplied(rgba(10, 20, 30, 100), 0.5f), rgba(10, 20, 30, 50));
}

TEST(Style, SpacingAndWidgetStates) {
  const ImGuiStyle s = window_style(false);
  EXPECT_EQ(s.ItemSpacing.x, 10);
  EXPECT_EQ(s.ItemSpacing.y, 10);
  EXPECT_EQ(s.WindowPadding.x, 16);
  EXPECT_EQ(s.FramePadding.x, 10);
  EXPECT_EQ(s.FramePadding.y, 6);
  EXPECT_EQ(s.IndentSpacing, 20);
  EXPECT_EQ(s.ScrollbarSize, 3);
  EXPECT_EQ(s.FrameRounding, 6);
  EXPECT_EQ(s.WindowRounding, 10);
  EXPECT_EQ(s.PopupRounding, 6);
  const Palette p = palette(false);
  auto u32 = [&](ImGuiCol c) { return ImGui::ColorConvertFloat4ToU32(s.Colors[c]); };
  EXPECT_EQ(u32(ImGuiCol_Button), p.control_bg);
  EXPECT_EQ(u32(ImGuiCol_ButtonHovered), p.separator);
  EXPECT_EQ(u32(ImGuiCol_Text), p.text);
  EXPECT_EQ(u32(ImGuiCol_WindowBg), p.window_bg);
  EXPECT_EQ(u32(ImGuiCol_TextSelectedBg), p.accent_soft);
  // A half-point border as a one-pixel line at half the alpha.
  EXPECT_EQ(u32(ImGuiCol_Border), with_alpha(p.border, 128));
}

TEST(Style, FollowsTheAppearanceAtTheNextFrame) {
  TempHome home;
  FakeWorld world;
  HeadlessGui gui;
  auto app = ManageApp::create(LoadedConfig{}, false, world.services());
  gui.frame(app);
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]), palette(false).window_bg);
  world.dark = true;
  gui.frame(app);
  EXPECT_TRUE(app.dark);
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]), palette(true).window_bg);
}

TEST(CardFrame, Geometry) {
  const Frame f = card_frame(true);
  EXPECT_EQ(f.inner, Margin::same(14));
  EXPECT_EQ(f.outer, Margin::same(0));
  EXPECT_EQ(f.rounding, 10);
  EXPECT_EQ(f.stroke, (Stroke{0.5f, palette(true).border}));
  EXPECT_EQ(f.fill, palette(true).card_bg);
  EXPECT_FALSE(f.shadow);
}

// Runs `body` inside a plain window of a headless frame.
template <class F>
void in_window(F&& body) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(600, 400));
  ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
  body();
  ImGui::End();
  ImGui::Render();
}

TEST(FrameScope, WrapsItsContentInMarginsAndNests) {
  HeadlessGui gui;
  ImRect outer_rect;
  ImRect inner_rect;
  ImVec2 after;
  in_window([&] {
    ImGui::SetCursorScreenPos(ImVec2(20, 30));
    Frame outer;
    outer.inner = Margin{1, 2, 3, 4};
    outer.outer = Margin::same(5);
    FrameScope a(outer);
    Frame inner;
    inner.inner = Margin::same(10);
    inner.content_width = 100;
    FrameScope b(inner);
    ImGui::Dummy(ImVec2(40, 20));
    inner_rect = b.end();
    outer_rect = a.end();
    after = ImGui::GetCursorScreenPos();
  });
  expect_point(inner_rect.Min, ImVec2(26, 38));
  expect_point(inner_rect.Max, ImVec2(26 + 10 + 100 + 10, 38 + 10 + 20 + 10));
  expect_point(outer_rect.Min, ImVec2(25, 35));
  expect_point(outer_rect.Max, ImVec2(inner_rect.Max.x + 2, inner_rect.Max.y + 4));
  // The next item starts below the outer margin (and the style's item spacing).
  EXPECT_EQ(after.y, outer_rect.Max.y + 5 + ImGui::GetStyle().ItemSpacing.y);
}

TEST(Rows, RightToLeftPlacesFromTheEdge) {
  RightToLeft row(400, 8);
  EXPECT_EQ(row.place(30), 370);
  EXPECT_EQ(row.place(50), 312);
  EXPECT_EQ(row.left_edge(), 312);
  EXPECT_EQ(centred_offset(100, 40), 30);
  EXPECT_EQ(centred_offset(10, 40), 0);
}

TEST(KeyQueue, TakingAPressHidesItFromTheGui) {
  HeadlessGui gui;
  ImGuiIO& io = gui.io();
  io.KeysDown[SDL_SCANCODE_TAB] = true;
  io.KeysDown[SDL_SCANCODE_RETURN] = true;
  KeyQueue keys;
  keys.push(KeyPress{SDLK_TAB, SDL_SCANCODE_TAB, false, {}});
  keys.push(KeyPress{SDLK_RETURN, SDL_SCANCODE_RETURN, false, {}});
  bool tab_pressed = true;
  bool return_pressed = false;
  in_window([&] {
    EXPECT_TRUE(ImGui::IsKeyPressed(SDL_SCANCODE_TAB));
    ASSERT_TRUE(keys.take(SDLK_TAB));
    tab_pressed = ImGui::IsKeyPressed(SDL_SCANCODE_TAB);
    return_pressed = ImGui::IsKeyPressed(SDL_SCANCODE_RETURN);
  });
  EXPECT_FALSE(tab_pressed);
  EXPECT_TRUE(return_pressed);
  ASSERT_EQ(keys.presses().size(), 1u);
  EXPECT_EQ(keys.presses()[0].key, SDLK_RETURN);
  EXPECT_FALSE(keys.take(SDLK_TAB));
  // Still held next frame: no fresh press for the GUI either.
  in_window([&] { tab_pressed = ImGui::IsKeyPressed(SDL_SCANCODE_TAB, false); });
  EXPECT_FALSE(tab_pressed);
}

TEST(Layers, EndEachFrameInLayerOrderWhateverTheDrawingOrder) {
  HeadlessGui gui;
  ImGuiIO& io = gui.io();
  ImGuiWindow* hovered = nullptr;
  auto frame = [&] {
    ImGui::NewFrame();
    hovered = GImGui->HoveredWindow;
    begin_layers();
    // Drawn top layer first.
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::SetNextWindowSize(ImVec2(100, 100));
    begin_layer_window(Layer::Dialog, "dialog", 0);
    end_layer_window();
    backdrop(Layer::DialogBackdrop, "dialog_backdrop", "dialog_backdrop_click", rgba(0, 0, 0, 80));
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::SetNextWindowSize(ImVec2(100, 100));
    begin_layer_window(Layer::Banners, "banner", 0);
    end_layer_window();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    begin_layer_window(Layer::Panel, "panel", 0);
    end_layer_window();
    apply_layer_order();
    ImGui::Render();
  };
  for (int i = 0; i < 3; ++i) frame();
  const int panel = HeadlessGui::display_index("panel");
  const int banner = HeadlessGui::display_index("banner");
  const int dialog_backdrop = HeadlessGui::display_index("dialog_backdrop");
  const int dialog = HeadlessGui::display_index("dialog");
  EXPECT_LT(panel, banner);
  EXPECT_LT(banner, dialog_backdrop);
  EXPECT_LT(dialog_backdrop, dialog);
  // The mouse over the stacked windows lands on the topmost one under it.
  io.MousePos = ImVec2(150, 150);
  frame();
  EXPECT_EQ(hovered, HeadlessGui::window("dialog"));
  io.MousePos = ImVec2(20, 20);
  frame();
  EXPECT_EQ(hovered, HeadlessGui::window("dialog_backdrop"));
}

TEST(Backdrop, SwallowsAClickAndReportsIt) {
  HeadlessGui gui;
  ImGuiIO& io = gui.io();
  bool clicked = false;
  auto frame = [&] {
    ImGui::NewFrame();
    begin_layers();
    if (backdrop(Layer::SheetBackdrop, "dim", "dim_click", rgba(0, 0, 0, 77))) clicked = true;
    apply_layer_order();
    ImGui::Render();
  };
  io.MousePos = ImVec2(300, 300);
  frame();
  io.MouseDown[0] = true;
  frame();
  EXPECT_FALSE(clicked);
  io.MouseDown[0] = false;
  frame();
  EXPECT_TRUE(clicked);
}

}  // namespace
}  // namespace vesk::testing
