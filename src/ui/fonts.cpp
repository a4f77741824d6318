/*
 * Bakes the program's font atlas with FreeType instead of ImGui's builder. On a worker thread it
 * rasterises every requested code point at each size in FONT_SIZES, using a CJK face plus fallback
 * faces. It packs the coverage into one RGBA buffer and records glyph metrics in points. FontSet
 * starts that job, and its maintain, polled on the main thread, takes the finished FontBake and
 * installs it as a new ImGui atlas. That atlas's custom builder copies the baked pixels and glyphs
 * instead of rasterising. note_text records code points not yet baked, and the next maintain with
 * no job running starts a rebake that adds them.
 */
#include "ui/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_internal.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/gui_window.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

// Code points the program's own strings use. The table is sorted and deduplicated once, in
// program_glyphs.
constexpr char32_t PROGRAM_GLYPH_TABLE[] = {
#include "ui/program_glyphs.inc"
};

// One empty pixel kept around every glyph and custom rectangle in the atlas, so neighbours never
// touch.
constexpr int GLYPH_PADDING = 1;
// Rounds a 26.6 fixed-point value up to whole pixels. For example, 130 becomes (193 & -64) / 64 =
// 3, and 128 stays 2. A descender of -300 gives -256 / 64 = -4.
constexpr int FT_CEIL(long x) { return static_cast<int>((x + 63) & -64) / 64; }

// Finds the nearest FONT_SIZES entry by absolute difference. On a tie the earlier index wins,
// since only a strictly smaller distance replaces best. An unlisted size maps to its closest baked
// size.
std::size_t size_index(float size) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < FONT_SIZES.size(); ++i) {
    if (std::fabs(FONT_SIZES[i] - size) < std::fabs(FONT_SIZES[best] - size)) best = i;
  }
  return best;
}

// Uses exact float comparison, so only a size equal to a FULL_RANGE_SIZES entry gets the full
// Chinese range.
bool is_full_range_size(float size) {
  return std::find(FULL_RANGE_SIZES.begin(), FULL_RANGE_SIZES.end(), size) != FULL_RANGE_SIZES.end();
}

// Sets are kept sorted and unique because binary_search, set_union and lower_bound all rely on it.
void normalise(CodepointSet& set) {
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
}

// ---------------- FreeType, on the font thread ----------------

struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() {
    // A failed init leaves lib null. FtFace and bake_fonts check for that instead of throwing.
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FtLibrary() {
    if (lib != nullptr) FT_Done_FreeType(lib);
  }
  FtLibrary(const FtLibrary&) = delete;
  FtLibrary& operator=(const FtLibrary&) = delete;
};

struct FtFace {
  FT_Face face = nullptr;
  FtFace(FT_Library lib, std::string_view bytes, int index = 0) {
    // FT_New_Memory_Face reads from the caller's buffer without copying it, so the bytes must
    // outlive the face.
    if (lib == nullptr || bytes.empty()) return;
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                           index, &face) != 0) {
      face = nullptr;
    }
  }
  ~FtFace() {
    if (face != nullptr) FT_Done_Face(face);
  }
  FtFace(const FtFace&) = delete;
  FtFace& operator=(const FtFace&) = delete;
  // A move leaves the source null, so only one destructor frees the face. This lets faces be kept
  // in a vector.
  FtFace(FtFace&& other) noexcept : face(std::exchange(other.face, nullptr)) {}
  FtFace& operator=(FtFace&&) = delete;
  [[nodiscard]] bool ok() const { return face != nullptr; }
  // The pixel size as ImGui understands it: ascent to descent equals the size.
  bool set_size(float size) const {
    FT_Size_RequestRec req{};
    req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    // REAL_DIM with height size × 64 (26.6 units) asks for ascender minus descender to equal size
    // pixels. Width 0 follows the height.
    req.height = static_cast<FT_Long>(std::floor(size * 64));
    return FT_Request_Size(face, &req) == 0;
  }
};

// One glyph between rasterising and packing. It holds the bitmap offsets and size in pixels, and
// 8-bit coverage rows w bytes wide. u and v are its atlas position once pack has run, and 0
// before.
struct RasterGlyph {
  std::size_t font = 0;
  char32_t codepoint = 0;
  int left = 0;
  int top = 0;
  int w = 0;
  int h = 0;
  float advance = 0;
  std::vector<std::uint8_t> coverage;
  int u = 0;
  int v = 0;
};

bool rasterise(FT_Face face, FT_UInt index, RasterGlyph& out) {
  // NO_BITMAP ignores embedded bitmap strikes so that outlines are used. LIGHT hinting adjusts
  // only vertically.
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  // A slot that is already a bitmap is not rendered again.
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_LIGHT) != 0) return false;
  const FT_Bitmap& bm = slot->bitmap;
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.w = static_cast<int>(bm.width);
  out.h = static_cast<int>(bm.rows);
  out.advance = static_cast<float>(FT_CEIL(slot->advance.x));
  out.coverage.resize(static_cast<std::size_t>(out.w) * static_cast<std::size_t>(out.h));
  for (int y = 0; y < out.h; ++y) {
    // pitch may exceed the width because of row padding, so each source row starts at y × pitch.
    const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
    std::uint8_t* dst = out.coverage.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.w);
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      std::memcpy(dst, row, static_cast<std::size_t>(out.w));
    } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
      // Monochrome rows pack eight pixels per byte, most significant bit first, and a set bit
      // becomes full coverage. For example, x = 10 reads byte 1 with mask 0x80 >> 2 = 0x20.
      for (int x = 0; x < out.w; ++x) dst[x] = (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 0xFF : 0;
    } else {
      // Any other pixel mode fails the glyph, and bake_fonts then leaves it out.
      return false;
    }
  }
  return true;
}

// The box drawn for a character no face holds, at a pixel size.
RasterGlyph box_glyph(std::size_t font, float pixel_size, float scale) {
  // top equals the box height, so the box stands on the baseline once bake_fonts subtracts top
  // from the ascent.
  const platform::GlyphBox box = platform::missing_glyph_box(pixel_size, scale);
  RasterGlyph g;
  g.font = font;
  // Stored under MISSING_GLYPH, which build_from_bake makes every font's FallbackChar. A character
  // missing from the bake therefore draws this box.
  g.codepoint = platform::MISSING_GLYPH;
  g.left = box.left;
  g.top = box.height;
  g.w = box.width;
  g.h = box.height;
  g.advance = box.advance;
  g.coverage.resize(static_cast<std::size_t>(g.w) * static_cast<std::size_t>(g.h));
  for (int y = 0; y < g.h; ++y) {
    for (int x = 0; x < g.w; ++x) g.coverage[static_cast<std::size_t>(y * g.w + x)] = box.coverage(x, y);
  }
  return g;
}

// Shelf packing, tallest first: rows of glyphs across the width, `GLYPH_PADDING` apart.
int pack(std::vector<RasterGlyph*>& glyphs, int width) {
  // Tallest first keeps each shelf close to its glyphs' height. The stable sort keeps equal
  // heights in request order.
  std::stable_sort(glyphs.begin(), glyphs.end(),
                   [](const RasterGlyph* a, const RasterGlyph* b) { return a->h > b->h; });
  int x = GLYPH_PADDING;
  int y = GLYPH_PADDING;
  int row_height = 0;
  for (RasterGlyph* g : glyphs) {
    // Glyphs with no pixels, such as a space, take no room and keep u and v at 0.
    if (g->w == 0 || g->h == 0) continue;
    // A glyph that would cross the right edge, padding included, opens a new shelf below the
    // tallest glyph of the current one. For example, at width 1024, x = 1000 and w = 30 give 1031
    // > 1024.
    if (x + g->w + GLYPH_PADDING > width) {
      x = GLYPH_PADDING;
      y += row_height + GLYPH_PADDING;
      row_height = 0;
    }
    g->u = x;
    g->v = y;
    x += g->w + GLYPH_PADDING;
    row_height = std::max(row_height, g->h);
  }
  // The height used is the last shelf's bottom plus padding. It is not rounded up, matching
  // NoPowerOfTwoHeight in install.
  return y + row_height + GLYPH_PADDING;
}

// ---------------- the atlas builder, on the main thread ----------------

// ImGui's atlas calls this from Build(): every font's FontData holds a pointer to the installed
// bake, so building places the bake's pixels and glyphs instead of rasterising anything.
bool build_from_bake(ImFontAtlas* atlas) {
  // An atlas with no fonts added gives nothing to build from.
  if (atlas->ConfigData.empty()) return false;
  // Every config's FontData holds a pointer to the same bake, so the first config's pointer serves
  // all fonts.
  const FontBake* bake = *static_cast<const FontBake* const*>(atlas->ConfigData[0].FontData);
  ImFontAtlasBuildInit(atlas);

  // ImGui's own rectangles (white pixel, mouse cursors, baked lines) go below the glyphs.
  atlas->TexWidth = bake->width;
  int x = GLYPH_PADDING;
  // ImGui's rectangles are shelf-packed starting at the bake's height. This lets the bake's rows
  // be copied unchanged to the top of the texture.
  int y = bake->height;
  int row_height = 0;
  for (ImFontAtlasCustomRect& r : atlas->CustomRects) {
    if (x + r.Width + GLYPH_PADDING > atlas->TexWidth) {
      x = GLYPH_PADDING;
      y += row_height + GLYPH_PADDING;
      row_height = 0;
    }
    r.X = static_cast<unsigned short>(x);
    r.Y = static_cast<unsigned short>(y);
    x += r.Width + GLYPH_PADDING;
    row_height = std::max(row_height, static_cast<int>(r.Height));
  }
  atlas->TexHeight = y + row_height + GLYPH_PADDING;
  atlas->TexUvScale = ImVec2(1.0f / static_cast<float>(atlas->TexWidth), 1.0f / static_cast<float>(atlas->TexHeight));

  const std::size_t pixel_count =
      static_cast<std::size_t>(atlas->TexWidth) * static_cast<std::size_t>(atlas->TexHeight);
  // Memory from IM_ALLOC belongs to the atlas, which frees it along with the rest of its texture
  // data.
  atlas->TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(pixel_count * sizeof(unsigned int)));
  // The bake fills the top width × bake height pixels. The rows below are cleared, and
  // ImFontAtlasBuildFinish then draws ImGui's rectangles into them.
  const std::size_t baked_pixels = std::min(bake->pixels.size(), pixel_count);
  std::memcpy(atlas->TexPixelsRGBA32, bake->pixels.data(), baked_pixels * sizeof(unsigned int));
  std::memset(atlas->TexPixelsRGBA32 + baked_pixels, 0, (pixel_count - baked_pixels) * sizeof(unsigned int));

  for (int i = 0; i < atlas->ConfigData.Size; ++i) {
    ImFontConfig& cfg = atlas->ConfigData[i];
    // FontNo is the FONT_SIZES index that install gave each config, so it picks the matching baked
    // size.
    const BakedFont& baked = bake->fonts[static_cast<std::size_t>(cfg.FontNo)];
    ImFont* font = cfg.DstFont;
    // Ascent and descent are in points, already divided by the scale in bake_fonts.
    ImFontAtlasBuildSetupFont(atlas, font, &cfg, baked.ascent, baked.descent);
    font->FallbackChar = platform::MISSING_GLYPH;
    for (const BakedGlyph& g : baked.glyphs) {
      const float u0 = static_cast<float>(g.u) * atlas->TexUvScale.x;
      const float v0 = static_cast<float>(g.v) * atlas->TexUvScale.y;
      const float u1 = static_cast<float>(g.u + g.w) * atlas->TexUvScale.x;
      const float v1 = static_cast<float>(g.v + g.h) * atlas->TexUvScale.y;
      // Glyph quads are in points, while u and v come from the pixel position scaled by
      // TexUvScale.
      font->AddGlyph(&cfg, static_cast<ImWchar>(g.codepoint), g.x0, g.y0, g.x1, g.y1, u0, v0, u1, v1, g.advance);
    }
  }
  ImFontAtlasBuildFinish(atlas);
  return true;
}

// Only the build function is set, and ImGui calls it from ImFontAtlas::Build.
const ImFontBuilderIO BAKE_BUILDER{build_from_bake};

std::string read_font_file(const std::filesystem::path& path) {
  // An empty path and a failed read both give an empty string, which callers treat as no font.
  if (path.empty()) return {};
  auto bytes = fs::read_file(path);
  return bytes ? std::move(*bytes) : std::string();
}

// Bakes the request from a CJK file's bytes and the faces the finder names for what it lacks (the
// ones that can be read); none when the CJK bytes cannot be baked.
std::optional<FontBake> bake_from(const std::filesystem::path& cjk_path, std::string_view cjk,
                                  const FallbackFinder& finder, const GlyphRequest& request) {
  // Only characters the CJK face lacks, or report marks, are passed to the finder.
  const CodepointSet lacking = characters_lacking(cjk, request);
  std::vector<platform::FontFace> faces;
  std::vector<std::string> bytes;
  if (!lacking.empty() && finder) {
    for (platform::FontFace& face : finder(lacking)) {
      std::string read = read_font_file(face.path);
      // An unreadable face is dropped from both lists together, so faces[i] stays paired with
      // bytes[i].
      if (read.empty()) continue;
      faces.push_back(std::move(face));
      bytes.push_back(std::move(read));
    }
  }
  std::vector<FaceBytes> fallbacks;
  for (std::size_t i = 0; i < faces.size(); ++i) fallbacks.push_back({bytes[i], faces[i].index});
  auto bake = bake_fonts(cjk, fallbacks, request);
  if (!bake) return std::nullopt;
  // The bake records its CJK path and fallbacks so that start_rebuild can read the same CJK file
  // again.
  bake->cjk_path = cjk_path;
  bake->fallbacks = std::move(faces);
  return std::move(*bake);
}

// Bakes again from the CJK file a bake names; none when it cannot be read or baked any more.
std::optional<FontBake> bake_again(const std::filesystem::path& cjk_path, const FallbackFinder& finder,
                                   const GlyphRequest& request) {
  const std::string cjk = read_font_file(cjk_path);
  if (cjk.empty()) return std::nullopt;
  return bake_from(cjk_path, cjk, finder, request);
}

}  // namespace

// ---------------- code point sets ----------------

void add_text(CodepointSet& set, std::string_view text) {
  // Invalid UTF-8 sequences are skipped. normalise runs only when something was added, so text
  // whose characters are all known leaves the set as it was.
  bool grew = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto ch = text::code_point_at(text, i);
    i += ch.length;
    if (!ch.value) continue;
    const char32_t c = *ch.value;
    if (!std::binary_search(set.begin(), set.end(), c)) {
      set.push_back(c);
      grew = true;
    }
  }
  if (grew) normalise(set);
}

void add_range(CodepointSet& set, char32_t first, char32_t last) {
  // Both ends are inclusive, so 0x20..0x7E adds 95 code points.
  for (char32_t c = first; c <= last; ++c) set.push_back(c);
  normalise(set);
}

CodepointSet merged(const CodepointSet& a, const CodepointSet& b) {
  CodepointSet out;
  out.reserve(a.size() + b.size());
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

const CodepointSet& program_glyphs() {
  // Built on the first call and reused after that.
  static const CodepointSet set = [] {
    CodepointSet s(std::begin(PROGRAM_GLYPH_TABLE), std::end(PROGRAM_GLYPH_TABLE));
    normalise(s);
    return s;
  }();
  return set;
}

GlyphRequest initial_glyph_request(const std::vector<Profile>& profiles) {
  CodepointSet base;
  // Printable ASCII is always requested, which is why note_text skips bytes below 0x80.
  add_range(base, 0x20, 0x7E);
  base.push_back(0x2026);  // ellipsis
  base.push_back(0xFFFD);  // the replacement character, which ImGui shows for broken UTF-8
  normalise(base);
  base = merged(base, program_glyphs());
  for (const Profile& p : profiles) {
    // Every profile field the window may show is added, so the first bake already covers those
    // characters.
    for (const std::string* t : {&p.name, &p.credential}) add_text(base, *t);
    for (const auto* t : {&p.base_url, &p.default_model, &p.sonnet_model, &p.opus_model, &p.haiku_model}) {
      if (*t) add_text(base, **t);
    }
  }
  CodepointSet full = base;
  // The table is static data inside ImGui; an empty atlas gives access to it.
  ImFontAtlas scratch;
  // ImGui's table is a list of first, last pairs ending in 0, and each pair is expanded
  // inclusively.
  for (const ImWchar* r = scratch.GetGlyphRangesChineseSimplifiedCommon(); r[0] != 0; r += 2) {
    for (unsigned c = r[0]; c <= r[1]; ++c) full.push_back(static_cast<char32_t>(c));
  }
  normalise(full);

  GlyphRequest req;
  // Sizes in FULL_RANGE_SIZES get the base set plus common Chinese, and the other sizes get the
  // base set only.
  for (std::size_t i = 0; i < FONT_SIZES.size(); ++i) req.per_size[i] = is_full_range_size(FONT_SIZES[i]) ? full : base;
  return req;
}

// ---------------- baking ----------------

CodepointSet characters_lacking(std::string_view cjk_bytes, const GlyphRequest& request) {
  // Report marks count as lacking even when the CJK face has them. The finder is therefore asked
  // for faces holding them, which bake_fonts prefers.
  CodepointSet lacking;
  FtLibrary ft;
  const FtFace cjk(ft.lib, cjk_bytes);
  // An unreadable CJK face gives an empty set, so no fallbacks are looked up, and bake_fonts then
  // fails on the same bytes.
  if (!cjk.ok()) return lacking;
  for (const CodepointSet& set : request.per_size) {
    for (char32_t cp : set) {
      if (FT_Get_Char_Index(cjk.face, cp) == 0 || platform::is_report_mark(cp)) lacking.push_back(cp);
    }
  }
  normalise(lacking);
  return lacking;
}

Result<FontBake> bake_fonts(std::string_view cjk_bytes, const std::vector<FaceBytes>& fallbacks,
                            const GlyphRequest& request) {
  FtLibrary ft;
  if (ft.lib == nullptr) return fail("FreeType 初始化失败");
  FtFace cjk(ft.lib, cjk_bytes);
  if (!cjk.ok()) return fail("无法打开字体文件");
  std::vector<FtFace> behind;
  for (const FaceBytes& f : fallbacks) {
    FtFace face(ft.lib, f.bytes, f.index);
    // Fallback faces FreeType cannot open are skipped without an error.
    if (face.ok()) behind.push_back(std::move(face));
  }

  FontBake bake;
  bake.request = request;

  // Rasterised in pixels, measured in points.
  const float scale = request.scale;
  std::vector<RasterGlyph> raster;
  std::vector<float> pixel_ascents;
  for (std::size_t i = 0; i < FONT_SIZES.size(); ++i) {
    const float size = FONT_SIZES[i];
    BakedFont font;
    font.size = size;
    // Rasterises at size × scale pixels, for example 28 pixels for size 14 at scale 2. Metrics are
    // then divided by scale to get back to points.
    if (!cjk.set_size(size * scale)) return fail("无法设置字号");
    pixel_ascents.push_back(static_cast<float>(FT_CEIL(cjk.face->size->metrics.ascender)));
    font.ascent = pixel_ascents.back() / scale;
    font.descent = static_cast<float>(FT_CEIL(cjk.face->size->metrics.descender)) / scale;
    // Fallbacks follow the same pixel size, so their glyphs match the CJK face's.
    for (const FtFace& face : behind) face.set_size(size * scale);
    bake.fonts.push_back(font);
    // Each size gets its own missing-glyph box ahead of its characters.
    raster.push_back(box_glyph(i, size * scale, scale));
    for (char32_t cp : request.per_size[i]) {
      // A report mark is taken from the faces behind the CJK one first (the first of them holds
      // all three), every other character from the CJK face first.
      const bool mark = platform::is_report_mark(cp);
      FT_Face face = mark ? nullptr : cjk.face;
      FT_UInt index = mark ? 0 : FT_Get_Char_Index(face, cp);
      for (std::size_t k = 0; index == 0 && k < behind.size(); ++k) {
        face = behind[k].face;
        index = FT_Get_Char_Index(face, cp);
      }
      // A mark that no fallback holds still comes from the CJK face if that face has it.
      if (index == 0 && mark) {
        face = cjk.face;
        index = FT_Get_Char_Index(face, cp);
      }
      // A character no face holds is left out, and at draw time it shows the FallbackChar box.
      if (index == 0) continue;
      RasterGlyph g;
      g.font = i;
      g.codepoint = cp;
      if (rasterise(face, index, g)) raster.push_back(std::move(g));
    }
  }

  std::size_t area = 0;
  for (const auto& g : raster) {
    area += static_cast<std::size_t>(g.w + GLYPH_PADDING) * static_cast<std::size_t>(g.h + GLYPH_PADDING);
  }
  // Width is chosen from the padded area. Under 900×1024 square pixels gives 1024, under 3600×1024
  // gives 2048, and anything larger gives 4096. The height then comes from packing.
  bake.width = area < 900u * 1024u ? 1024 : (area < 3600u * 1024u ? 2048 : 4096);
  std::vector<RasterGlyph*> order;
  order.reserve(raster.size());
  for (auto& g : raster) order.push_back(&g);
  bake.height = pack(order, bake.width);

  // The background is white with zero alpha, and each glyph pixel is white with its coverage as
  // alpha.
  bake.pixels.assign(static_cast<std::size_t>(bake.width) * static_cast<std::size_t>(bake.height),
                     IM_COL32(255, 255, 255, 0));
  for (const RasterGlyph& g : raster) {
    for (int y = 0; y < g.h; ++y) {
      ImU32* dst = bake.pixels.data() + static_cast<std::size_t>(g.v + y) * static_cast<std::size_t>(bake.width) +
                   static_cast<std::size_t>(g.u);
      const std::uint8_t* src = g.coverage.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(g.w);
      for (int x = 0; x < g.w; ++x) dst[x] = IM_COL32(255, 255, 255, src[x]);
    }
    BakedFont& font = bake.fonts[g.font];
    BakedGlyph out;
    out.codepoint = g.codepoint;
    const float left = static_cast<float>(g.left);
    // The y offset is measured from the line's top as the rounded ascent minus the bitmap's top
    // bearing. For example, an ascent of 22 px and a top of 16 place the bitmap 6 px below the
    // line top.
    const float top = std::round(pixel_ascents[g.font]) - static_cast<float>(g.top);
    // Offsets and advance are divided by scale so that they match the point sizes in FONT_SIZES.
    out.x0 = left / scale;
    out.y0 = top / scale;
    out.x1 = (left + static_cast<float>(g.w)) / scale;
    out.y1 = (top + static_cast<float>(g.h)) / scale;
    out.u = g.u;
    out.v = g.v;
    out.w = g.w;
    out.h = g.h;
    out.advance = g.advance / scale;
    font.glyphs.push_back(out);
  }
  for (auto& font : bake.fonts) {
    std::sort(font.glyphs.begin(), font.glyphs.end(),
              [](const BakedGlyph& a, const BakedGlyph& b) { return a.codepoint < b.codepoint; });
  }
  return bake;
}

// Tries each CJK path in order and keeps the first one that bakes. When none does it sends
// nullopt, and maintain then keeps the current atlas.
void load_full_fonts_job(FontSources sources, GlyphRequest request, OneshotSender<std::optional<FontBake>> sender) {
  log::debug(T::ui, "后台加载完整字体");
  std::optional<FontBake> result;
  for (const auto& path : sources.cjk_paths) {
    const std::string bytes = read_font_file(path);
    if (bytes.empty()) continue;
    auto bake = bake_from(path, bytes, sources.fallbacks, request);
    if (!bake) continue;
    log::info(T::ui, "成功加载中文字体: {}", fs::display(path));
    result = std::move(*bake);
    break;
  }
  sender.send(std::move(result));
  log::info(T::ui, "完整字体加载完成");
}

void setup_fast_fonts() { log::debug(T::ui, "使用快速字体模式"); }

// ---------------- FontSet ----------------

bool FontSet::CodepointMarks::test(char32_t c) const {
  // Below basic_'s size this is a bit test; beyond it, a binary search in a sorted vector.
  if (c < basic_.size()) return basic_.test(c);
  return std::binary_search(beyond_.begin(), beyond_.end(), c);
}

void FontSet::CodepointMarks::set(char32_t c) {
  if (c < basic_.size()) {
    basic_.set(c);
    return;
  }
  const auto at = std::lower_bound(beyond_.begin(), beyond_.end(), c);
  // The code point is inserted at its sorted place, and only if it is not there already.
  if (at == beyond_.end() || *at != c) beyond_.insert(at, c);
}

// Stores spawn_ and fallbacks_, which start_rebuild needs later. It also marks every requested
// code point so that note_text ignores them, then starts the first bake.
void FontSet::start(FontSources sources, GlyphRequest request, Spawn spawn) {
  spawn_ = std::move(spawn);
  fallbacks_ = sources.fallbacks;
  for (std::size_t i = 0; i < FONT_SIZES.size(); ++i) {
    for (char32_t c : request.per_size[i]) requested_[i].set(c);
  }
  requested_sets_ = request;
  auto [tx, rx] = oneshot<std::optional<FontBake>>();
  job_ = std::move(rx);
  auto started = spawn_([sources = std::move(sources), request = std::move(request), tx = std::move(tx)]() mutable {
    load_full_fonts_job(std::move(sources), std::move(request), std::move(tx));
  });
  // A failed start is only logged, and this call installs no atlas.
  if (!started) log::error(T::ui, "无法启动字体线程: {}", started.error().message());
}

ImFont* FontSet::font(float size) const { return fonts_[size_index(size)]; }

void FontSet::note_text(std::string_view text, float size) {
  const std::size_t i = size_index(size);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      // ASCII is always baked; skip it without decoding.
      ++pos;
      continue;
    }
    const auto ch = text::code_point_at(text, pos);
    pos += ch.length;
    if (!ch.value) continue;
    const char32_t cp = *ch.value;
    // Each code point is noted once per size, because requested_ already holds everything baked or
    // asked for.
    if (requested_[i].test(cp)) continue;
    requested_[i].set(cp);
    noted_[i].push_back(cp);
    noted_any_ = true;
  }
}

bool FontSet::maintain() {
  bool replaced = false;
  // Polls without blocking. A bake replaces the atlas, while a nullopt result or a dropped sender
  // ends the job with the atlas unchanged.
  if (job_.valid()) {
    auto r = job_.try_recv();
    if (r) {
      job_ = {};
      if (r.value()) {
        install(std::move(*r.value()));
        replaced = true;
      }
    } else if (r.disconnected()) {
      job_ = {};
    }
  }
  // A rebuild needs four things: no running job, something newly noted, an installed atlas to
  // extend, and a spawn function. Notes made during a running job wait until it finishes.
  if (!job_.valid() && noted_any_ && installed_ != nullptr && spawn_) start_rebuild();
  return replaced;
}

void FontSet::start_rebuild() {
  // The new request is the union of the installed request, everything requested since, and the
  // notes, so the sets only grow.
  GlyphRequest request = installed_->request;
  for (std::size_t i = 0; i < FONT_SIZES.size(); ++i) {
    normalise(noted_[i]);
    request.per_size[i] = merged(merged(request.per_size[i], requested_sets_.per_size[i]), noted_[i]);
    noted_[i].clear();
  }
  noted_any_ = false;
  requested_sets_ = request;
  auto [tx, rx] = oneshot<std::optional<FontBake>>();
  job_ = std::move(rx);
  auto started = spawn_([cjk = installed_->cjk_path, finder = fallbacks_, request = std::move(request),
                         tx = std::move(tx)]() mutable { tx.send(bake_again(cjk, finder, request)); });
  if (!started) log::error(T::ui, "无法启动字体线程: {}", started.error().message());
}

void FontSet::install(FontBake bake) {
  const platform::ContextGuard scope(context_);
  // Shared so that the atlas's pointer blocks and installed_ refer to one bake, kept alive by
  // installed_.
  auto shared = std::make_shared<FontBake>(std::move(bake));
  ImFontAtlas* atlas = IM_NEW(ImFontAtlas)();
  atlas->FontBuilderIO = &BAKE_BUILDER;
  // The texture is exactly as tall as the packing needs.
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  std::array<ImFont*, FONT_SIZES.size()> fonts{};
  for (std::size_t i = 0; i < FONT_SIZES.size(); ++i) {
    // The font data handed to the atlas is a pointer to the bake, in a block the atlas owns.
    ImFontConfig cfg;
    auto* handle = static_cast<const FontBake**>(IM_ALLOC(sizeof(const FontBake*)));
    *handle = shared.get();
    cfg.FontData = handle;
    cfg.FontDataSize = static_cast<int>(sizeof(const FontBake*));
    cfg.FontDataOwnedByAtlas = true;
    cfg.SizePixels = FONT_SIZES[i];
    cfg.FontNo = static_cast<int>(i);
    std::snprintf(cfg.Name, sizeof(cfg.Name), "system_chinese, %gpx", static_cast<double>(FONT_SIZES[i]));
    // AddFont copies the config, and with FontDataOwnedByAtlas set the atlas frees the pointer
    // block.
    fonts[i] = atlas->AddFont(&cfg);
  }
  atlas->Build();
  // The atlas holds its own copy of the pixels until the host has uploaded them.
  std::vector<ImU32>().swap(shared->pixels);

  ImGuiIO& io = ImGui::GetIO();
  // The new atlas goes into io before the old one is deleted, so io.Fonts never points at a freed
  // atlas.
  ImFontAtlas* old = io.Fonts;
  io.Fonts = atlas;
  io.FontDefault = fonts[size_index(DEFAULT_FONT_SIZE)];
  IM_DELETE(old);
  fonts_ = fonts;
  installed_ = std::move(shared);
  // generation_ goes up once for each atlas installed.
  ++generation_;
  // Marks every code point of the installed request so that note_text stops noting them.
  for (std::size_t i = 0; i < FONT_SIZES.size(); ++i) {
    for (char32_t c : installed_->request.per_size[i]) requested_[i].set(c);
  }
}

}  // namespace vesk::ui
