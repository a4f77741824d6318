// The desktop's scale factor on X11, from GDK_SCALE and the screen's X resources, and the small
// windows' fonts rasterised at it.
#include <filesystem>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include "platform/desktop_scale.h"
#include "platform/gui_window.h"
#include "platform/system_fonts.h"

namespace vesk::platform {
namespace {

// One scale case: GDK_SCALE and the screen's X resources text, where nullopt means unset, plus the
// expected factor.
struct Environment {
  const char* what;
  std::optional<std::string_view> gdk_scale;
  std::optional<std::string_view> resources;
  float scale;
};

// GDK_SCALE wins when it parses as a positive number. Zero, negative, empty or non-numeric values
// fall back to Xft.dpi, while "2x" with no resources gives 1. Xft.dpi is divided by 96, so 120
// gives 1.25, and values below 96 give 1. The last Xft.dpi line counts, and a malformed, empty,
// colon-less, look-alike or infinite value gives 1.
TEST(X11Scale, FollowsGdkScaleThenXftDpiThenOne) {
  const Environment cases[] = {
      {"nothing set", std::nullopt, std::nullopt, 1},
      {"no resources at all", std::nullopt, "", 1},
      {"Xft.dpi 96", std::nullopt, "Xft.dpi:\t96\n", 1},
      {"Xft.dpi 120", std::nullopt, "Xft.dpi:\t120\n", 1.25f},
      {"Xft.dpi 144", std::nullopt, "Xft.dpi:\t144\n", 1.5f},
      {"Xft.dpi 192", std::nullopt, "Xft.dpi:\t192\n", 2},
      {"Xft.dpi 192 among other resources", std::nullopt,
       "Xcursor.size:\t48\nXft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2},
      {"Xft.dpi below 96", std::nullopt, "Xft.dpi: 72\n", 1},
      {"a later Xft.dpi wins", std::nullopt, "Xft.dpi: 96\nXft.dpi: 192\n", 2},
      {"GDK_SCALE 2", "2", std::nullopt, 2},
      {"GDK_SCALE over Xft.dpi", "2", "Xft.dpi:\t144\n", 2},
      {"GDK_SCALE 1 over Xft.dpi", "1", "Xft.dpi:\t192\n", 1},
      {"fractional GDK_SCALE", "1.5", std::nullopt, 1.5f},
      {"GDK_SCALE zero", "0", "Xft.dpi:\t144\n", 1.5f},
      {"GDK_SCALE negative", "-2", "Xft.dpi:\t144\n", 1.5f},
      {"GDK_SCALE empty", "", "Xft.dpi:\t144\n", 1.5f},
      {"GDK_SCALE not a number", "two", "Xft.dpi:\t144\n", 1.5f},
      {"GDK_SCALE with trailing text", "2x", std::nullopt, 1},
      {"malformed Xft.dpi", std::nullopt, "Xft.dpi:\t19x2\n", 1},
      {"Xft.dpi without a value", std::nullopt, "Xft.dpi:\n", 1},
      {"Xft.dpi without a colon", std::nullopt, "Xft.dpi 192\n", 1},
      {"a resource that only starts like Xft.dpi", std::nullopt, "Xft.dpiX:\t192\n", 1},
      {"infinite Xft.dpi", std::nullopt, "Xft.dpi:\tinf\n", 1},
  };
  for (const Environment& e : cases) EXPECT_FLOAT_EQ(x11_scale(e.gdk_scale, e.resources), e.scale) << e.what;
}

// One glyph of a font that a built atlas holds at 13 points, with the atlas's width in pixels.
struct Built {
  float font_size = 0;
  float advance = 0;
  float quad_width = 0;   // points
  float texels_wide = 0;  // pixels of the atlas the quad shows
};

// Builds a 13-point atlas at the given pixels-per-point and measures the glyph 配 in both points
// and atlas pixels.
Built build_at(float scale) {
  ImFontAtlas atlas;
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  // The caller skips the test when no CJK font is found, so the dereference here has a value.
  ImFont* font = atlas.AddFontFromFileTTF(first_readable_cjk_font()->c_str(), 13, nullptr,
                                          atlas.GetGlyphRangesChineseSimplifiedCommon());
  EXPECT_TRUE(build_fonts(atlas, scale));
  const ImFontGlyph* g = font->FindGlyphNoFallback(U'配');
  EXPECT_NE(g, nullptr);
  // A missing glyph is already recorded as a failure; the zeroed Built only lets the caller's
  // comparisons run on.
  if (g == nullptr) return {};
  // The UV span times the texture width gives how many atlas pixels the quad covers.
  return Built{font->FontSize, g->AdvanceX, g->X1 - g->X0, (g->U1 - g->U0) * static_cast<float>(atlas.TexWidth)};
}

TEST(BuildFonts, AtTwoPixelsPerPointGlyphsHaveTwiceThePixelsAndTheSameSizeInPoints) {
  if (!first_readable_cjk_font()) GTEST_SKIP() << "no CJK font installed";
  const Built one = build_at(1);
  const Built two = build_at(2);
  EXPECT_EQ(one.font_size, 13);
  EXPECT_EQ(two.font_size, 13);
  // At scale 1, one point is one texel; at scale 2, the quad covers twice as many texels as
  // points.
  EXPECT_EQ(one.texels_wide, one.quad_width);
  EXPECT_FLOAT_EQ(two.texels_wide, 2 * two.quad_width);
  // Layout in points stays within a point of the scale-1 build, so only the raster gets sharper.
  EXPECT_NEAR(two.quad_width, one.quad_width, 1);
  EXPECT_NEAR(two.advance, one.advance, 1);
}

}  // namespace
}  // namespace vesk::platform
