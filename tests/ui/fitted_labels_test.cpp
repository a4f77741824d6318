// Labels cut to the width of their place, with the window's real fonts: a name that fits its
// columns but is drawn wider than its place is cut between grapheme clusters so that it and
// "..." fit; text that fits stays as the column cut leaves it; the list's row and the detail
// view's value column keep such a name inside them, on one line; a cut follows the fonts.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/text.h"
#include "headless.h"
#include "support/temp_home.h"
#include "ui/fonts.h"
#include "ui/manage/detail.h"
#include "ui/manage/fitted_labels.h"
#include "ui/manage/frames.h"
#include "ui/manage/list.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/text.h"
#include "ui/manage/theme.h"

namespace vesk::testing {
namespace {

using namespace ui;

const std::filesystem::path WQY = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

Result<void> run_at_once(ThreadBody job) {
  job();
  return {};
}

class FittedLabelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(WQY)) GTEST_SKIP() << "fonts-wqy-microhei is not installed";
  }

  // The window's proportional CJK face in every size, for ASCII and the program's own texts.
  void install_fonts() {
    GlyphRequest request;
    for (auto& set : request.per_size) {
      add_range(set, 0x20, 0x7E);
      set = merged(set, program_glyphs());
      add_text(set, "档");
    }
    FontSources sources;
    sources.cjk_paths = {WQY};
    gui.fonts().start(sources, request, run_at_once);
    ASSERT_TRUE(gui.fonts().maintain());
  }

  TempHome home;
  HeadlessGui gui;
};

TEST_F(FittedLabelsTest, ALabelWiderThanItsPlaceIsCutBetweenClustersToFitWithItsEllipsis) {
  install_fonts();
  ImGui::NewFrame();
  struct Case {
    const char* what;
    std::string label;
    std::size_t columns;
    float width;
    bool cut_by_width;
  };
  const Case cases[] = {
      {"twenty wide letters", times("W", 20), 20, 158, true},
      {"twenty narrow letters fit", times("i", 20), 20, 158, false},
      {"a column cut that fits", times("档", 30), 20, 158, false},
      {"marks and a skin tone", times("W", 8) + "e\u0301\u0301\U0001F44D\U0001F3FD" + times("W", 8), 20, 120, true},
      {"forty wide letters", times("W", 40), 40, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string by_columns = truncate_display_width(c.label, c.columns);
    const std::string shown = fit_label(c.label, c.columns, LIST_NAME_SIZE, c.width);
    EXPECT_LE(text_size(shown, LIST_NAME_SIZE).x, c.width);
    if (!c.cut_by_width) {
      EXPECT_EQ(shown, by_columns) << "text that fits is shown as the columns leave it";
      continue;
    }
    EXPECT_GT(text_size(by_columns, LIST_NAME_SIZE).x, c.width);
    ASSERT_TRUE(shown.ends_with("..."));
    const std::string kept = shown.substr(0, shown.size() - 3);
    ASSERT_TRUE(c.label.starts_with(kept));
    // A whole number of clusters, as many as fit.
    const auto ends = text::cluster_ends(c.label);
    const auto next = std::upper_bound(ends.begin(), ends.end(), kept.size());
    EXPECT_TRUE(kept.empty() || std::binary_search(ends.begin(), ends.end(), kept.size()));
    ASSERT_NE(next, ends.end());
    EXPECT_GT(text_size(c.label.substr(0, *next) + "...", LIST_NAME_SIZE).x, c.width);
  }
  ImGui::EndFrame();
}

TEST_F(FittedLabelsTest, ACutFollowsTheFontsItWasMeasuredWith) {
  const std::string name = times("W", 20);
  ImGui::NewFrame();
  EXPECT_EQ(fit_label(name, 20, LIST_NAME_SIZE, 158), name) << "ImGui's built-in font is narrow";
  ImGui::EndFrame();
  install_fonts();
  ImGui::NewFrame();
  EXPECT_TRUE(fit_label(name, 20, LIST_NAME_SIZE, 158).ends_with("...")) << "the window's own font is not";
  ImGui::EndFrame();
}

// The window with a profile named `name` selected and another that is not, in the light theme.
class FittedPlaces : public FittedLabelsTest {
 protected:
  void open(const std::string& name) {
    LoadedConfig c;
    c.profiles = {make_profile("a", "甲", AuthChannel::Glm, "key-a"),
                  make_profile("w", name, AuthChannel::Glm, "key-w")};
    c.active = "a";
    app.emplace(ManageApp::create(c, false, world.services()));
    app->selected_id = "w";
    gui.frames(*app, 2);
  }
  // The right end of what a window draws in a colour, within a band of its height.
  static float drawn_right(ImGuiWindow* w, ImU32 color, float top, float bottom) {
    float right = -1;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
      if (v.col == color && v.pos.y >= top && v.pos.y <= bottom) right = std::max(right, v.pos.x);
    }
    return right;
  }

  FakeWorld world;
  std::optional<ManageApp> app;
};

TEST_F(FittedPlaces, ANameWiderThanItsRowIsDrawnInsideTheRow) {
  install_fonts();
  open(times("W", 20));
  app->selected_id = "a";  // the wide name's row unselected, drawn in the text colour
  gui.frames(*app, 2);
  ImGuiWindow* rows = HeadlessGui::child("rows");
  ASSERT_NE(rows, nullptr);
  const float top = rows->DC.CursorStartPos.y + LIST_ROW_STRIDE;  // the second row
  const float right = drawn_right(rows, palette(false).text, top, top + LIST_ROW_HEIGHT);
  EXPECT_GT(right, 0) << "the name is drawn";
  EXPECT_LE(right, rows->WorkRect.Max.x - LIST_ROW_PAD_X);
}

TEST_F(FittedPlaces, ANameWiderThanItsValueColumnKeepsToOneLineInsideIt) {
  install_fonts();
  const auto chips_top = [&] {
    ImGuiWindow* detail = HeadlessGui::child("detail_view");
    const auto chip = gui.widget_rect(*app, detail, HeadlessGui::id_in(detail, {"default_model_chips", "default"}));
    return chip ? chip->Min.y : -1.0f;
  };
  open("短名");
  const float short_name = chips_top();
  open(times("W", 40));
  EXPECT_EQ(chips_top(), short_name) << "the name takes one line";
  ImGuiWindow* detail = HeadlessGui::child("detail_view");
  ASSERT_NE(detail, nullptr);
  // Every text in the text colour (the name among them) stays inside the cards' content.
  const float content_right = detail->Pos.x + card_frame(false).inner.left + 388;
  EXPECT_LE(drawn_right(detail, palette(false).text, detail->Pos.y, detail->Pos.y + detail->Size.y), content_right);
}

}  // namespace
}  // namespace vesk::testing
