// The edit sheet host in headless frames: Escape, the backdrop, what a close resets, the dim, the
// sheet's place among the window's layers and how it fits the window.
#include <algorithm>
#include <cfloat>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "headless.h"
#include "support/temp_home.h"
#include "ui/manage/edit_form.h"
#include "ui/manage/form.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/layers.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/manage_frame.h"
#include "ui/manage/sheet.h"
#include "ui/manage/theme.h"

namespace vesk::testing {
namespace {

using namespace ui;

// Fixture for the headless sheet tests: a temporary home, a fake world whose services the app
// uses, a headless GUI, and an app built from an empty configuration that is not a first run.
class SheetTest : public ::testing::Test {
 protected:
  // The app is built from world.services() in the initializer list; members are initialized in
  // declaration order, so world has to stay declared before app.
  SheetTest() : app(ManageApp::create(LoadedConfig{}, false, world.services())) {}

  // Opens a new-profile form and leaves behind a typed name, a shown notice, a field error and a
  // failed test status: everything a close has to clear, plus a value it has to keep.
  void open_with_leftovers() {
    open_new_profile_form(app);
    app.form.name = "半填的表单";
    app.form_notice = FormNotice{"已从剪贴板识别", std::chrono::steady_clock::now(), true, true};
    app.field_errors["name"] = "请输入名称";
    app.form_test_status = FormTestStatus::Fail;
  }

  // A closed sheet has cleared the notice (hidden, with no shown time), the field errors and the
  // test status, but it still holds the half-filled name.
  void expect_closed_and_reset() {
    EXPECT_FALSE(app.sheet_open);
    EXPECT_FALSE(app.form_notice.visible);
    EXPECT_FALSE(app.form_notice.shown_at);
    EXPECT_TRUE(app.field_errors.empty());
    EXPECT_EQ(app.form_test_status, FormTestStatus::None);
    EXPECT_EQ(app.form.name, "半填的表单") << "the form's values stay";
  }

  TempHome home;
  FakeWorld world;
  HeadlessGui gui;
  ManageApp app;
};

// Before the form opens, no sheet window is active; three frames after it opens, the sheet is
// drawn at a fixed width and centred on the 680×540 headless display that the dim test scans.
TEST_F(SheetTest, IsDrawnCentredAndFixedWidthWhileOpen) {
  gui.frames(app, 2);
  EXPECT_FALSE(HeadlessGui::active("edit_sheet"));
  open_new_profile_form(app);
  gui.frames(app, 3);
  ImGuiWindow* sheet = HeadlessGui::window("edit_sheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->Active);
  // Each side of the card takes one padding and one margin, so the window is twice their sum wider
  // than SHEET_WIDTH, and at least that much taller than 32.
  constexpr float around = 2 * (SHEET_PADDING + SHEET_MARGIN);
  EXPECT_FLOAT_EQ(sheet->Size.x, SHEET_WIDTH + around);
  EXPECT_GE(sheet->Size.y, 32.0f + around);
  EXPECT_FLOAT_EQ(sheet->Pos.x + sheet->Size.x / 2, 340.0f);
  EXPECT_FLOAT_EQ(sheet->Pos.y + sheet->Size.y / 2, 270.0f);
}

// stays_in_input: whether the Escape press is still in app.keys after the pass that closed the
// sheet.
struct EscapeCase {
  const char* name;
  platform::Modifiers modifiers;
  bool stays_in_input;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class SheetEscape : public SheetTest, public ::testing::WithParamInterface<EscapeCase> {};

// The frame is run by hand, not with gui.frames, so the key queue can be read between
// manage_frame_pass and the clear: with command or control held, Escape closes the sheet and stays
// queued; otherwise the sheet takes it.
TEST_P(SheetEscape, ClosesWhateverModifiersAreHeld) {
  open_with_leftovers();
  gui.frames(app, 2);
  app.keys.push(KeyPress{SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, false, GetParam().modifiers});
  ImGui::NewFrame();
  begin_layers();
  manage_frame_pass(app);
  // The sheet closes inside this pass, before any of it is drawn.
  EXPECT_FALSE(HeadlessGui::active("edit_sheet")) << "nothing of the sheet is drawn in that pass";
  EXPECT_EQ(app.keys.find(SDLK_ESCAPE) != nullptr, GetParam().stays_in_input);
  apply_layer_order();
  ImGui::Render();
  app.keys.clear();
  expect_closed_and_reset();
}

INSTANTIATE_TEST_SUITE_P(Modifiers, SheetEscape,
                         ::testing::Values(EscapeCase{"none", {}, false}, EscapeCase{"shift", {.shift = true}, false},
                                           EscapeCase{"option", {.option = true}, false},
                                           EscapeCase{"command", {.command = true}, true},
                                           EscapeCase{"control", {.control = true}, true}));

TEST_F(SheetTest, AClickOnTheBackdropClosesAndAClickInsideDoesNot) {
  open_with_leftovers();
  gui.frames(app, 3);
  // The click at (10, 10) lies well outside the sheet, on the backdrop.
  gui.click(app, ImVec2(340, 270));  // the sheet's centre
  EXPECT_TRUE(app.sheet_open);
  gui.click(app, ImVec2(10, 10));
  expect_closed_and_reset();
}

TEST_F(SheetTest, TheCardLiesInsideAnOuterMarginThatBelongsToTheSheet) {
  open_with_leftovers();
  gui.frames(app, 3);
  ImGuiWindow* sheet = HeadlessGui::window("edit_sheet");
  ASSERT_NE(sheet, nullptr);
  // The card's fill starts one margin inside the window on every side.
  const ImU32 card = palette(false).card_bg;
  // The extremes start past any position, so the first vertex in the card's colour sets both ends
  // of each axis.
  float left = FLT_MAX, right = -FLT_MAX, top = FLT_MAX, bottom = -FLT_MAX;
  for (const ImDrawVert& v : sheet->DrawList->VtxBuffer) {
    if (v.col != card) continue;
    left = std::min(left, v.pos.x);
    right = std::max(right, v.pos.x);
    top = std::min(top, v.pos.y);
    bottom = std::max(bottom, v.pos.y);
  }
  EXPECT_NEAR(left, sheet->Pos.x + SHEET_MARGIN, 1.0f);
  EXPECT_NEAR(right, sheet->Pos.x + sheet->Size.x - SHEET_MARGIN, 1.0f);
  EXPECT_NEAR(top, sheet->Pos.y + SHEET_MARGIN, 1.0f);
  EXPECT_NEAR(bottom, sheet->Pos.y + sheet->Size.y - SHEET_MARGIN, 1.0f);
  // A click in the margin, outside the card, stays with the sheet; just outside it, it closes.
  const float middle = sheet->Pos.y + sheet->Size.y / 2;
  // Half a margin in from the window's left edge lies in the sheet's margin strip but outside the
  // card; two pixels left of the window lies on the backdrop.
  gui.click(app, ImVec2(sheet->Pos.x + SHEET_MARGIN / 2, middle));
  EXPECT_TRUE(app.sheet_open);
  gui.click(app, ImVec2(sheet->Pos.x - 2, middle));
  expect_closed_and_reset();
}

// Closing and then opening a new form starts clean: unlike a backdrop close, which keeps the
// values, opening resets the form itself to EditForm{}.
TEST_F(SheetTest, AClosedSheetReopensWithoutLastTimesErrorsOrNotice) {
  open_with_leftovers();
  close_edit_sheet(app);
  open_new_profile_form(app);
  EXPECT_TRUE(app.sheet_open);
  EXPECT_TRUE(app.field_errors.empty());
  EXPECT_FALSE(app.form_notice.visible);
  EXPECT_EQ(app.form_test_status, FormTestStatus::None);
  EXPECT_EQ(app.form, EditForm{});
}

// For each theme, the first vertex of the backdrop's draw list carries the dim: black at alpha 100
// when dark, 77 when light.
TEST_F(SheetTest, TheBackdropDimsByTheme) {
  for (const bool dark : {false, true}) {
    world.dark = dark;
    open_new_profile_form(app);
    gui.frames(app, 2);
    ImGuiWindow* dim = HeadlessGui::window("sheet_backdrop##manage");
    ASSERT_NE(dim, nullptr);
    ASSERT_GT(dim->DrawList->VtxBuffer.Size, 0);
    EXPECT_EQ(dim->DrawList->VtxBuffer[0].col, rgba(0, 0, 0, dark ? 100 : 77)) << dark;
  }
}

// Whether a triangle of the list in `colour` covers the point.
bool covered_in(const ImDrawList& list, ImU32 colour, ImVec2 p) {
  // Twice the signed area of the triangle a, b, c; its sign tells on which side of edge ab the
  // point c lies.
  const auto side = [](ImVec2 a, ImVec2 b, ImVec2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    // Indices come in threes within each command; i + 2 < ElemCount keeps a trailing partial
    // triangle out.
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
      const ImDrawVert* v[3];
      for (unsigned k = 0; k < 3; ++k) v[k] = &list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + i + k]];
      // A triangle counts only when its first vertex has the colour.
      if (v[0]->col != colour) continue;
      const float d0 = side(v[0]->pos, v[1]->pos, p), d1 = side(v[1]->pos, v[2]->pos, p),
                  d2 = side(v[2]->pos, v[0]->pos, p);
      // The point is inside, or on an edge, when all three signs agree, whatever the winding.
      // Example: triangle (0,0), (10,0), (0,10) and p = (1,1) give d0 = 10, d1 = 80, d2 = 10, so
      // it is covered.
      if ((d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0)) return true;
    }
  }
  return false;
}

// Points are sampled every 3 px across the 680×540 display. Each point off the card has to lie in
// a light-theme dim triangle. The card rectangle includes its rounded corners, so points in the
// corners' cut-off are not checked.
TEST_F(SheetTest, TheDimCoversTheWholeScreenButTheCard) {
  open_new_profile_form(app);
  gui.frames(app, 3);
  const ImGuiWindow* dim = HeadlessGui::window("sheet_backdrop##manage");
  const ImGuiWindow* sheet = HeadlessGui::window("edit_sheet");
  ASSERT_NE(dim, nullptr);
  ASSERT_NE(sheet, nullptr);
  // The card (with its rounded corners) as the sheet lays it out.
  const ImRect card(sheet->Pos.x + SHEET_MARGIN, sheet->Pos.y + SHEET_MARGIN,
                    sheet->Pos.x + sheet->Size.x - SHEET_MARGIN, sheet->Pos.y + sheet->Size.y - SHEET_MARGIN);
  const ImU32 black = rgba(0, 0, 0, 77);
  int uncovered = 0;
  for (float y = 0.5f; y < 540; y += 3) {
    for (float x = 0.5f; x < 680; x += 3) {
      const bool on_card = card.Contains(ImVec2(x, y));
      if (!on_card && !covered_in(*dim->DrawList, black, ImVec2(x, y))) ++uncovered;
    }
  }
  EXPECT_EQ(uncovered, 0) << "points around the card the dim leaves out";
}

// The banner is pushed before the sheet opens, yet it has to be displayed above the dim and the
// sheet, and the panel below both.
TEST_F(SheetTest, LiesAbovethePanelAndBelowTheBanners) {
  const Banner saved = banner_saved(app.clock);
  push_banner(app, saved);
  open_new_profile_form(app);
  gui.frames(app, 3);
  const int panel = HeadlessGui::display_index("manage_panel");
  const int dim = HeadlessGui::display_index("sheet_backdrop##manage");
  const int sheet = HeadlessGui::display_index("edit_sheet");
  const int banner = HeadlessGui::display_index("banner_area##0");
  EXPECT_LT(panel, dim);
  EXPECT_LT(dim, sheet);
  EXPECT_LT(sheet, banner);
  // A banner's close button over the backdrop takes the click; the sheet stays open.
  ASSERT_TRUE(gui.click_widget(app, "banner_area##0", ("x##close_" + saved.id).c_str()));
  EXPECT_TRUE(app.banners.empty());
  EXPECT_TRUE(app.sheet_open);
}

// ---------------- the sheet in the window ----------------

// The vertical extent of what a draw list painted in a colour; none when it painted nothing so.
std::optional<std::pair<float, float>> painted_rows(const ImDrawList& list, ImU32 colour) {
  // The first vertex in the colour seeds both ends of the range; later ones only widen it.
  std::optional<std::pair<float, float>> rows;
  for (const ImDrawVert& v : list.VtxBuffer) {
    if (v.col != colour) continue;
    if (!rows) rows = std::pair(v.pos.y, v.pos.y);
    rows->first = std::min(rows->first, v.pos.y);
    rows->second = std::max(rows->second, v.pos.y);
  }
  return rows;
}

// provider: none leaves the form's default provider unchosen. rows_scroll: whether the rows need
// more height than the window leaves.
struct FitCase {
  const char* name;
  std::optional<std::size_t> provider;
  unsigned method;
  bool rows_scroll;  // with the window's own fonts
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class SheetFits : public SheetTest, public ::testing::WithParamInterface<FitCase> {};

// Every row the provider has, the model aliases open, the field errors and a failed save's notice:
// the buttons and the notice stand inside the card within the window, and the rows scroll when,
// and only when, they need more room than the window leaves them.
TEST_P(SheetFits, TheButtonsAndTheNoticeStayInTheWindowAndOnlyRowsTooTallScroll) {
  // The heights depend on the window's own fonts, so without them the case is skipped.
  if (!gui.install_window_fonts()) GTEST_SKIP() << "fonts-wqy-microhei is not installed";
  const FitCase& c = GetParam();
  open_new_profile_form(app);
  if (c.provider) choose_provider(app.form, *c.provider);
  app.form.auth_method = c.method;
  // Clearing the name makes the save fail, which fills the field errors; the failed save's notice
  // is then set by hand.
  app.form.name.clear();
  app.models_expanded = true;
  ASSERT_FALSE(validate_and_save_form(app));
  app.form_notice = FormNotice{"请检查表单填写", app.clock.now(), true, false};
  gui.frames(app, 4);
  const ImGuiWindow* sheet = HeadlessGui::window("edit_sheet");
  const ImGuiWindow* rows = HeadlessGui::child("edit_form_body");
  ASSERT_NE(sheet, nullptr);
  ASSERT_NE(rows, nullptr);

  const float screen = gui.io().DisplaySize.y;
  EXPECT_GE(sheet->Pos.y, 0.0f);
  EXPECT_LE(sheet->Pos.y + sheet->Size.y, screen);
  // The card's inner bottom edge: the sheet's bottom, less one margin and one padding.
  const float inside_bottom = sheet->Pos.y + sheet->Size.y - SHEET_MARGIN - SHEET_PADDING;
  // The save button is found by the accent colour, and the notice by its own fill colour.
  const auto save = painted_rows(*sheet->DrawList, palette(false).accent);
  const auto notice = painted_rows(*sheet->DrawList, rgba(255, 159, 10, 38));
  ASSERT_TRUE(save);
  ASSERT_TRUE(notice);
  EXPECT_GE(save->first, rows->Pos.y + rows->Size.y) << "the buttons stand below the rows";
  EXPECT_LT(save->second, notice->first);
  EXPECT_LE(notice->second, inside_bottom) << "the notice's lower edge lies inside the card";

  EXPECT_EQ(rows->ScrollMax.y > 0, c.rows_scroll);
  if (!c.rows_scroll) {
    EXPECT_GE(rows->Size.y, rows->ContentSize.y) << "the rows stand whole";
    return;
  }
  // Rows that scroll stretch the sheet to the display height less the style's safe-area padding,
  // top and bottom.
  EXPECT_FLOAT_EQ(sheet->Size.y, screen - 2 * ImGui::GetStyle().DisplaySafeAreaPadding.y) << "as tall as it may be";
  // The wheel over the rows brings the last one into view.
  gui.move_mouse(ImVec2(rows->Pos.x + rows->Size.x / 2, rows->Pos.y + rows->Size.y / 2));
  // A wheel of -10 scrolls down. One frame takes the wheel and two more let the scroll settle at
  // its maximum, where the last row, haiku_model, has to lie inside the rows' visible area.
  gui.io().MouseWheel = -10;
  gui.frame(app);
  gui.frames(app, 2);
  EXPECT_FLOAT_EQ(rows->Scroll.y, rows->ScrollMax.y);
  const HeadlessGui::Widget haiku = HeadlessGui::sheet_widget({"edit_form_grid", "##haiku_model"});
  const auto last = gui.widget_rect(app, haiku.window, haiku.id);
  ASSERT_TRUE(last);
  EXPECT_GE(last->Min.y, rows->Pos.y);
  EXPECT_LE(last->Max.y, rows->Pos.y + rows->Size.y);
}

// Of these cases, only the Anthropic API key and OAuth token forms are expected to have rows that
// scroll.
INSTANTIATE_TEST_SUITE_P(Providers, SheetFits,
                         ::testing::Values(FitCase{"none", std::nullopt, AUTH_API_KEY, false},
                                           FitCase{"glm", PROVIDER_GLM, AUTH_API_KEY, false},
                                           FitCase{"minimax", PROVIDER_MINIMAX, AUTH_API_KEY, false},
                                           FitCase{"anthropic_subscription", PROVIDER_ANTHROPIC, AUTH_SUBSCRIPTION,
                                                   false},
                                           FitCase{"anthropic_api_key", PROVIDER_ANTHROPIC, AUTH_API_KEY, true},
                                           FitCase{"anthropic_oauth_token", PROVIDER_ANTHROPIC, AUTH_OAUTH_TOKEN, true},
                                           FitCase{"other", PROVIDER_OTHER, AUTH_API_KEY, false}));

TEST_F(SheetTest, EditingFillsTheFormFromTheProfile) {
  Profile p = make_profile("m", "海螺", AuthChannel::Minimax, "mm-key");
  p.base_url = "https://api.minimax.io/anthropic";
  p.sonnet_model = "MiniMax-M2";
  app.config.profiles.push_back(p);
  // An id with no matching profile leaves the sheet closed.
  open_edit_profile_form(app, "missing");
  EXPECT_FALSE(app.sheet_open);
  open_edit_profile_form(app, "m");
  EXPECT_TRUE(app.sheet_open);
  // The profile's channel and base URL come back as provider index 1 and region index 1, and an
  // edited profile opens with its secret masked.
  EXPECT_EQ(app.form.provider, 1u);
  EXPECT_EQ(app.form.minimax_region, 1u);
  EXPECT_EQ(app.form.editing_id, "m");
  EXPECT_EQ(app.form.sonnet_model, "MiniMax-M2");
  EXPECT_FALSE(app.form.show_secret);
}

}  // namespace
}  // namespace vesk::testing
