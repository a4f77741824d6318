// The window's fonts: which file the font job reads, the bake (also at two pixels per point) and
// its installation into an ImGui context between frames, the rebuild that adds a character a
// text needed; every character of the program's texts has a glyph in the window's fonts and in
// those of the alerts and the About panel, one that no face holds is drawn as a box, the report's
// three marks come from one face in all of them, and bold text keeps the dots of i and j.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include <imgui_freetype.h>

#include <gtest/gtest.h>

#include "headless.h"
#include "platform/gui_window.h"
#include "platform/system_fonts.h"
#include "support/temp_home.h"
#include "ui/fonts.h"

namespace vesk::testing {
namespace {

using namespace ui;

const std::filesystem::path WQY = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

std::optional<FontBake> run_job(FontSources sources, GlyphRequest request) {
  auto [tx, rx] = oneshot<std::optional<FontBake>>();
  load_full_fonts_job(std::move(sources), std::move(request), std::move(tx));
  auto r = rx.try_recv();
  EXPECT_TRUE(r);
  return r ? std::move(r.value()) : std::nullopt;
}

// A small request: enough for the tests, quick to bake.
GlyphRequest small_request(std::string_view extra = "") {
  GlyphRequest req;
  for (auto& set : req.per_size) {
    add_range(set, 0x20, 0x7E);
    add_text(set, "配置管理•✓");
    add_text(set, extra);
  }
  return req;
}

Result<void> run_at_once(ThreadBody job) {
  job();
  return {};
}

class FontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(WQY)) GTEST_SKIP() << "fonts-wqy-microhei is not installed";
  }
  TempHome home;
};

TEST_F(FontsTest, TheFirstUsableFileWinsAndTheOthersAreSkippedSilently) {
  write_file(home / "not-a-font.ttc", "plain text, no font");
  LogCapture log;
  FontSources sources;
  sources.cjk_paths = {home / "missing.ttc", home / "not-a-font.ttc", WQY, home / "never-read.ttc"};
  auto bake = run_job(sources, small_request());
  ASSERT_TRUE(bake);
  EXPECT_EQ(bake->cjk_path, WQY);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"tarn::ui: 后台加载完整字体", "tarn::ui: 成功加载中文字体: " + WQY.string(),
                                      "tarn::ui: 完整字体加载完成"}));
}

TEST_F(FontsTest, NoUsableFileSendsNothingAndStillReportsTheEnd) {
  LogCapture log;
  FontSources sources;
  sources.cjk_paths = {home / "missing.ttc"};
  EXPECT_FALSE(run_job(sources, small_request()));
  EXPECT_FALSE(log.contains("成功加载中文字体"));
  EXPECT_TRUE(log.contains("完整字体加载完成"));
}

TEST_F(FontsTest, TheInitialRequestCoversTheProgramsTextsAndTheProfiles) {
  Profile p;
  p.name = "龘靐齉";  // far outside the common range
  p.base_url = "https://例子.测试";
  const GlyphRequest req = initial_glyph_request({p});
  auto has = [](const CodepointSet& s, char32_t c) { return std::binary_search(s.begin(), s.end(), c); };
  for (std::size_t i = 0; i < FONT_SIZES.size(); ++i) {
    SCOPED_TRACE(FONT_SIZES[i]);
    EXPECT_TRUE(has(req.per_size[i], U'龘'));
    EXPECT_TRUE(has(req.per_size[i], U'例'));
    EXPECT_TRUE(has(req.per_size[i], U'配'));  // from the program's own texts
    EXPECT_TRUE(has(req.per_size[i], U'A'));
    EXPECT_TRUE(std::is_sorted(req.per_size[i].begin(), req.per_size[i].end()));
  }
  EXPECT_FALSE(program_glyphs().empty());
  // The common range at the sizes that show outside text only.
  const std::size_t body = 3;   // 13 points
  const std::size_t badge = 0;  // 9 points
  ASSERT_EQ(FONT_SIZES[body], 13);
  EXPECT_TRUE(has(req.per_size[body], U'的'));
  EXPECT_GT(req.per_size[body].size(), 2500u);
  EXPECT_LT(req.per_size[badge].size(), 1500u);
}

TEST_F(FontsTest, InstallingTheBakeGivesEverySizeItsFontBetweenFrames) {
  HeadlessGui gui;
  FontSet& fonts = gui.fonts();
  EXPECT_EQ(fonts.font(13), nullptr) << "the built-in font until the full fonts are in";
  FontSources sources;
  sources.cjk_paths = {WQY};
  fonts.start(sources, small_request(), run_at_once);
  EXPECT_TRUE(fonts.maintain());
  ASSERT_TRUE(fonts.full_fonts_installed());
  for (float size : FONT_SIZES) {
    ImFont* f = fonts.font(size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FontSize, size);
    EXPECT_NE(f->FindGlyphNoFallback(U'配'), nullptr);
    EXPECT_NE(f->FindGlyphNoFallback(U'✓'), nullptr) << "from the fallback face";
    EXPECT_GT(f->FindGlyphNoFallback(U'配')->AdvanceX, size * 0.8f);
  }
  EXPECT_EQ(gui.io().FontDefault, fonts.font(13));
  EXPECT_EQ(fonts.font(13.4f), fonts.font(13));
  EXPECT_FALSE(fonts.maintain());

  // The context draws with it.
  FakeWorld world;
  auto app = ManageApp::create(LoadedConfig{}, false, world.services());
  push_banner(app, banner_saved(app.clock));
  gui.frames(app, 2);
  EXPECT_EQ(ImGui::GetFont(), fonts.font(13));
}

TEST_F(FontsTest, ACharacterTheBakeLacksIsAddedByTheNextBake) {
  HeadlessGui gui;
  FontSet& fonts = gui.fonts();
  FontSources sources;
  sources.cjk_paths = {WQY};
  fonts.start(sources, small_request(), run_at_once);
  ASSERT_TRUE(fonts.maintain());
  EXPECT_EQ(fonts.font(14)->FindGlyphNoFallback(U'龘'), nullptr);

  fonts.note_text("新名字：龘", 14);
  fonts.note_text("龘", 14);  // noted once
  EXPECT_FALSE(fonts.maintain()) << "starts the rebuild (which runs at once here)";
  EXPECT_TRUE(fonts.maintain()) << "installs it";
  EXPECT_NE(fonts.font(14)->FindGlyphNoFallback(U'龘'), nullptr);
  EXPECT_NE(fonts.font(14)->FindGlyphNoFallback(U'新'), nullptr);
  EXPECT_EQ(fonts.font(13)->FindGlyphNoFallback(U'龘'), nullptr) << "only the size that drew it";
  EXPECT_NE(fonts.font(14)->FindGlyphNoFallback(U'配'), nullptr) << "what was there stays";
  EXPECT_FALSE(fonts.maintain());

  // A character no face has is asked for once, not again and again.
  fonts.note_text("\xF4\x8F\xBF\xBD\xEE\x80\x80", 14);  // U+10FFFD (not 16-bit) and U+E000 (private use)
  EXPECT_FALSE(fonts.maintain());
  EXPECT_TRUE(fonts.maintain());
  fonts.note_text("\xEE\x80\x80", 14);
  EXPECT_FALSE(fonts.maintain());
  EXPECT_FALSE(fonts.rebuild_in_flight());
}

TEST_F(FontsTest, AtTwoPixelsPerPointGlyphsAreRasterisedTwiceAsLargeAndMeasuredInPointsAlsoByARebuild) {
  const auto glyph = [](const FontBake& bake, float size, char32_t c) {
    const auto i = static_cast<std::size_t>(std::find(FONT_SIZES.begin(), FONT_SIZES.end(), size) - FONT_SIZES.begin());
    const auto& glyphs = bake.fonts.at(i).glyphs;
    const auto g = std::find_if(glyphs.begin(), glyphs.end(), [c](const BakedGlyph& b) { return b.codepoint == c; });
    return g != glyphs.end() ? *g : BakedGlyph{};
  };
  FontSources sources;
  sources.cjk_paths = {WQY};
  const auto one = run_job(sources, small_request());
  GlyphRequest doubled = small_request();
  doubled.scale = 2;
  const auto two = run_job(sources, doubled);
  ASSERT_TRUE(one && two);
  for (const float size : {11.0f, 13.0f, 18.0f}) {
    SCOPED_TRACE(size);
    const BakedGlyph a = glyph(*one, size, U'配');
    const BakedGlyph b = glyph(*two, size, U'配');
    ASSERT_GT(a.h, 0);
    EXPECT_NEAR(b.w, 2 * a.w, 2);
    EXPECT_NEAR(b.h, 2 * a.h, 2);
    // The quad covers the bitmap at two pixels per point, and the metrics stay those of the size.
    EXPECT_FLOAT_EQ(2 * (b.x1 - b.x0), static_cast<float>(b.w));
    EXPECT_FLOAT_EQ(2 * (b.y1 - b.y0), static_cast<float>(b.h));
    EXPECT_NEAR(b.advance, a.advance, 1);
    EXPECT_NEAR(b.y0, a.y0, 1);
  }

  // A character added later is baked at the same scale.
  HeadlessGui gui;
  FontSet& fonts = gui.fonts();
  fonts.start(sources, doubled, run_at_once);
  ASSERT_TRUE(fonts.maintain());
  fonts.note_text("龘", 14);
  EXPECT_FALSE(fonts.maintain());
  ASSERT_TRUE(fonts.maintain());
  EXPECT_EQ(fonts.installed()->request.scale, 2);
  const BakedGlyph added = glyph(*fonts.installed(), 14, U'龘');
  EXPECT_FLOAT_EQ(2 * (added.y1 - added.y0), static_cast<float>(added.h));
  EXPECT_GT(added.h, 20);
  EXPECT_EQ(fonts.font(14)->FontSize, 14);
}

TEST_F(FontsTest, ABakeRunningOnAThreadIsInstalledWhenItArrives) {
  HeadlessGui gui;
  FontSet& fonts = gui.fonts();
  FontSources sources;
  sources.cjk_paths = {WQY};
  std::vector<std::move_only_function<void()>> later;
  fonts.start(sources, small_request(), [&](ThreadBody job) -> Result<void> {
    later.push_back(std::move(job));
    return {};
  });
  EXPECT_FALSE(fonts.maintain());
  EXPECT_TRUE(fonts.rebuild_in_flight());
  ASSERT_EQ(later.size(), 1u);
  std::thread worker(std::move(later[0]));
  worker.join();
  EXPECT_TRUE(fonts.maintain());
  EXPECT_TRUE(fonts.full_fonts_installed());
}

TEST_F(FontsTest, AFontThreadThatCannotStartLeavesTheWindowOnTheBuiltInFont) {
  HeadlessGui gui;
  FontSet& fonts = gui.fonts();
  FontSources sources;
  sources.cjk_paths = {WQY};
  LogCapture log;
  fonts.start(sources, small_request(),
              [](ThreadBody) -> Result<void> { return fail("Resource temporarily unavailable"); });
  EXPECT_TRUE(log.contains("ERROR tarn::ui: 无法启动字体线程: Resource temporarily unavailable"));
  EXPECT_FALSE(fonts.maintain());
  EXPECT_FALSE(fonts.rebuild_in_flight()) << "a bake that never started is not waited for";
  EXPECT_FALSE(fonts.full_fonts_installed());
  EXPECT_EQ(fonts.font(13), nullptr);
}

// Every character of the program's texts (the report's ✓ ⚠ ✗ – among them), at every size.
TEST_F(FontsTest, EveryCharacterOfTheProgramsTextsHasAGlyphOfItsOwnInTheWindowsFonts) {
  for (const char32_t c : {U'✓', U'⚠', U'✗', U'–'}) {
    EXPECT_TRUE(std::binary_search(program_glyphs().begin(), program_glyphs().end(), c)) << static_cast<unsigned>(c);
  }
  FontSources sources;
  sources.cjk_paths = {WQY};
  const auto bake = run_job(sources, initial_glyph_request({}));
  ASSERT_TRUE(bake);
  EXPECT_FALSE(bake->fallbacks.empty()) << "the CJK face lacks ⚠ and ✗";
  for (std::size_t i = 0; i < FONT_SIZES.size(); ++i) {
    SCOPED_TRACE(FONT_SIZES[i]);
    const auto& glyphs = bake->fonts.at(i).glyphs;
    for (const char32_t c : program_glyphs()) {
      const auto g = std::lower_bound(glyphs.begin(), glyphs.end(), c,
                                      [](const BakedGlyph& b, char32_t cp) { return b.codepoint < cp; });
      EXPECT_TRUE(g != glyphs.end() && g->codepoint == c) << "U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

// The alerts and the About panel build their fonts from their texts, through the same call.
TEST_F(FontsTest, EveryCharacterOfTheProgramsTextsHasAGlyphOfItsOwnInTheSmallWindowsFonts) {
  ImFontAtlas atlas;
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(atlas.GetGlyphRangesDefault());
  for (const char32_t c : program_glyphs()) builder.AddChar(static_cast<ImWchar>(c));
  ImVector<ImWchar> ranges;
  builder.BuildRanges(&ranges);
  ImFont* font = platform::add_font_with_fallbacks(atlas, WQY, 14, ImFontConfig(), ranges.Data);
  ASSERT_NE(font, nullptr);
  ASSERT_TRUE(platform::build_fonts(atlas, 2));
  for (const char32_t c : program_glyphs()) {
    EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
        << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

// The box's glyph is an outline: opaque at its edges, clear inside.
void expect_box_outline(const ImFontGlyph& box, const ImFontAtlas& atlas) {
  unsigned char* rgba = nullptr;
  int width = 0;
  int height = 0;
  const_cast<ImFontAtlas&>(atlas).GetTexDataAsRGBA32(&rgba, &width, &height);
  const auto* pixels = reinterpret_cast<const ImU32*>(rgba);
  ASSERT_NE(pixels, nullptr);
  const int x0 = static_cast<int>(std::lround(box.U0 * static_cast<float>(width)));
  const int y0 = static_cast<int>(std::lround(box.V0 * static_cast<float>(height)));
  const int x1 = static_cast<int>(std::lround(box.U1 * static_cast<float>(width)));
  const int y1 = static_cast<int>(std::lround(box.V1 * static_cast<float>(height)));
  ASSERT_GT(x1 - x0, 4);
  ASSERT_GT(y1 - y0, 4);
  const auto alpha = [&](int x, int y) { return (pixels[y * width + x] >> IM_COL32_A_SHIFT) & 0xFF; };
  EXPECT_EQ(alpha(x0, y0), 255u);
  EXPECT_EQ(alpha(x1 - 1, y1 - 1), 255u);
  EXPECT_EQ(alpha(x0, (y0 + y1) / 2), 255u);
  EXPECT_EQ(alpha((x0 + x1) / 2, y0), 255u);
  EXPECT_EQ(alpha((x0 + x1) / 2, (y0 + y1) / 2), 0u);
}

// What ImGui draws for a character: its glyph, else the font's fallback.
void expect_drawn_as_the_box(ImFont* font, const ImFontAtlas& atlas, float size) {
  constexpr ImWchar NO_FACE = 0x10FFFD;  // private use, beyond U+FFFF
  const ImFontGlyph* drawn = font->FindGlyph(NO_FACE);
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->Codepoint, platform::MISSING_GLYPH);
  EXPECT_NE(drawn, font->FindGlyphNoFallback('?'));
  EXPECT_NE(drawn, font->FindGlyphNoFallback(0xFFFD));
  EXPECT_TRUE(drawn->Visible);
  EXPECT_GT(drawn->AdvanceX, size * 0.4f);
  // It stands on the baseline, about as high as a capital letter.
  EXPECT_NEAR(drawn->Y1, font->Ascent, 1);
  EXPECT_NEAR(drawn->Y1 - drawn->Y0, size * 0.7f, 1);
  expect_box_outline(*drawn, atlas);
}

TEST_F(FontsTest, ACharacterNoFaceHoldsIsDrawnAsABoxInTheWindowsFonts) {
  HeadlessGui gui;
  FontSet& fonts = gui.fonts();
  FontSources sources;
  sources.cjk_paths = {WQY};
  GlyphRequest request = small_request("\xF4\x8F\xBF\xBD");  // U+10FFFD, asked for and held by no face
  request.scale = 2;
  fonts.start(sources, request, run_at_once);
  ASSERT_TRUE(fonts.maintain());
  for (const float size : {9.0f, 13.0f, 18.0f}) {
    SCOPED_TRACE(size);
    expect_drawn_as_the_box(fonts.font(size), *gui.io().Fonts, size);
  }
}

TEST_F(FontsTest, ACharacterNoFaceHoldsIsDrawnAsABoxInTheSmallWindowsFonts) {
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    ImFontAtlas atlas;
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    ImFont* font = platform::add_font_with_fallbacks(atlas, WQY, 14, ImFontConfig(), atlas.GetGlyphRangesDefault());
    ASSERT_NE(font, nullptr);
    ASSERT_TRUE(platform::build_fonts(atlas, scale));
    expect_drawn_as_the_box(font, atlas, 14);
  }
}

const std::filesystem::path DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A glyph's size and advance, by which two faces' drawings of a character tell apart.
struct GlyphShape {
  float width = 0;
  float height = 0;
  float advance = 0;
  bool operator==(const GlyphShape&) const = default;
};

void PrintTo(const GlyphShape& g, std::ostream* os) { *os << g.width << "x" << g.height << " +" << g.advance; }

GlyphShape shape_in(const ImFont* font, char32_t c) {
  const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
  return g != nullptr ? GlyphShape{g->X1 - g->X0, g->Y1 - g->Y0, g->AdvanceX} : GlyphShape{};
}

GlyphShape shape_in(const FontBake& bake, std::size_t size, char32_t c) {
  for (const BakedGlyph& g : bake.fonts.at(size).glyphs) {
    if (g.codepoint == c) return {g.x1 - g.x0, g.y1 - g.y0, g.advance};
  }
  return {};
}

TEST_F(FontsTest, TheReportsThreeMarksComeFromOneFaceThatHoldsAllThree) {
  if (!std::filesystem::exists(DEJAVU_SANS)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const auto faces = platform::faces_holding({U'✓'});
  ASSERT_FALSE(faces.empty());
  EXPECT_EQ(faces.front().path.filename(), "DejaVuSans.ttf") << "the first face that holds all three";

  // The window's bake draws them as DejaVu Sans alone draws them.
  FontSources sources;
  sources.cjk_paths = {WQY};
  const auto bake = run_job(sources, small_request("✓✗⚠"));
  const std::string dejavu = read_file(DEJAVU_SANS);
  const auto alone = bake_fonts(dejavu, {}, small_request("✓✗⚠"));
  ASSERT_TRUE(bake && alone);
  for (std::size_t size = 0; size < FONT_SIZES.size(); ++size) {
    for (const char32_t mark : platform::REPORT_MARKS) {
      SCOPED_TRACE(::testing::Message() << FONT_SIZES[size] << " U+" << std::hex << static_cast<unsigned>(mark));
      EXPECT_NE(shape_in(*bake, size, mark), GlyphShape{});
      EXPECT_EQ(shape_in(*bake, size, mark), shape_in(*alone, size, mark));
    }
  }

  // So do the alerts' and the About panel's fonts, at both scales.
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    ImFontAtlas atlas;
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(atlas.GetGlyphRangesDefault());
    builder.AddText("配置需要修复 ✓✗⚠");
    ImVector<ImWchar> ranges;
    builder.BuildRanges(&ranges);
    ImFont* font = platform::add_font_with_fallbacks(atlas, WQY, 14, ImFontConfig(), ranges.Data);
    ImFont* reference = platform::add_font_file(atlas, DEJAVU_SANS, 14, ImFontConfig(), ranges.Data);
    ASSERT_TRUE(font != nullptr && reference != nullptr);
    ASSERT_TRUE(platform::build_fonts(atlas, scale));
    for (const char32_t mark : platform::REPORT_MARKS) {
      SCOPED_TRACE(static_cast<unsigned>(mark));
      EXPECT_NE(shape_in(font, mark), GlyphShape{});
      EXPECT_EQ(shape_in(font, mark), shape_in(reference, mark));
    }
  }
}

// The rows of a glyph's bitmap, top down, each as its most covered pixel.
std::vector<unsigned> row_coverage(ImFontAtlas& atlas, const ImFontGlyph& g) {
  unsigned char* alpha = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsAlpha8(&alpha, &width, &height);
  const int x0 = static_cast<int>(std::lround(g.U0 * static_cast<float>(width)));
  const int x1 = static_cast<int>(std::lround(g.U1 * static_cast<float>(width)));
  const int y0 = static_cast<int>(std::lround(g.V0 * static_cast<float>(height)));
  const int y1 = static_cast<int>(std::lround(g.V1 * static_cast<float>(height)));
  std::vector<unsigned> rows;
  for (int y = y0; y < y1; ++y) {
    unsigned most = 0;
    for (int x = x0; x < x1; ++x) most = std::max<unsigned>(most, alpha[y * width + x]);
    rows.push_back(most);
  }
  return rows;
}

unsigned total_coverage(ImFontAtlas& atlas, const ImFontGlyph& g) {
  unsigned char* alpha = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsAlpha8(&alpha, &width, &height);
  unsigned sum = 0;
  for (int y = static_cast<int>(std::lround(g.V0 * static_cast<float>(height)));
       y < static_cast<int>(std::lround(g.V1 * static_cast<float>(height))); ++y) {
    for (int x = static_cast<int>(std::lround(g.U0 * static_cast<float>(width)));
         x < static_cast<int>(std::lround(g.U1 * static_cast<float>(width))); ++x) {
      sum += alpha[y * width + x];
    }
  }
  return sum;
}

// Bold as the alerts' titles and the About panel's name ask for it: the strokes are wider, and
// every row of a glyph is as dark as in the regular one, so the dot of an i or a j stands as far
// apart from its stem, a lighter row between them.
TEST_F(FontsTest, BoldTextKeepsTheDotsOfIAndJAtOneAndTwoPixelsPerPoint) {
  for (const float scale : {1.0f, 2.0f}) {
    for (const float size : {14.0f, 16.0f}) {
      SCOPED_TRACE(::testing::Message() << size << " points at " << scale);
      ImFontAtlas atlas;
      atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
      atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
      ImFontConfig bold;
      bold.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bold;
      ImFont* regular =
          platform::add_font_with_fallbacks(atlas, WQY, size, ImFontConfig(), atlas.GetGlyphRangesDefault());
      ImFont* heavy = platform::add_font_with_fallbacks(atlas, WQY, size, bold, atlas.GetGlyphRangesDefault());
      ASSERT_TRUE(regular != nullptr && heavy != nullptr);
      ASSERT_TRUE(platform::build_fonts(atlas, scale));
      const auto glyph = [](const ImFont* f, char32_t c) { return *f->FindGlyphNoFallback(static_cast<ImWchar>(c)); };
      EXPECT_GT(total_coverage(atlas, glyph(heavy, U'l')), total_coverage(atlas, glyph(regular, U'l')) * 5 / 4)
          << "bold is heavier";
      EXPECT_GT(glyph(heavy, U'n').AdvanceX, glyph(regular, U'n').AdvanceX);
      for (const char32_t c : {U'i', U'j'}) {
        SCOPED_TRACE(static_cast<char>(c));
        const std::vector<unsigned> rows = row_coverage(atlas, glyph(heavy, c));
        EXPECT_EQ(rows, row_coverage(atlas, glyph(regular, c)));
        // Down from the dot, a row lighter than it by a third before the stem.
        ASSERT_GE(rows.size(), 3u);
        const auto gap =
            std::min_element(rows.begin() + 1, rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2));
        EXPECT_LE(*gap * 3, std::min(rows.front(), *std::max_element(gap, rows.end())) * 2)
            << ::testing::PrintToString(rows);
      }
    }
  }
}

}  // namespace
}  // namespace vesk::testing
