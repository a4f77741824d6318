#include "platform/system_fonts.h"

#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>

#include "core/fs.h"

namespace vesk::platform {
namespace {

struct FcDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
  void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
template <typename T>
using FcPtr = std::unique_ptr<T, FcDeleter>;

// Calls f(face) with face `face_index` of a font's bytes; false when FreeType cannot open it.
template <class F>
bool with_face(const std::string& bytes, int face_index, F&& f) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return false;
  FT_Face face = nullptr;
  const bool opened = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                         static_cast<FT_Long>(bytes.size()), face_index, &face) == 0;
  if (opened) {
    f(face);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return opened;
}

// The characters of ImGui's zero-terminated glyph ranges that a font's bytes do not map, and the
// report marks among them, which are looked for in a face that holds all three.
std::vector<char32_t> characters_lacking(const std::string& bytes, int face_index, const ImWchar* glyphs) {
  std::vector<char32_t> lacking;
  if (glyphs == nullptr) return lacking;
  with_face(bytes, face_index, [&](FT_Face face) {
    for (const ImWchar* r = glyphs; r[0] != 0; r += 2) {
      for (char32_t c = r[0]; c <= r[1]; ++c) {
        if (FT_Get_Char_Index(face, c) == 0 || is_report_mark(c)) lacking.push_back(c);
      }
    }
  });
  return lacking;
}

bool holds_every_mark(const std::string& bytes, int face_index) {
  bool holds = false;
  with_face(bytes, face_index, [&](FT_Face face) {
    holds = std::all_of(REPORT_MARKS.begin(), REPORT_MARKS.end(),
                        [&](char32_t c) { return FT_Get_Char_Index(face, c) != 0; });
  });
  return holds;
}

// Glyph ranges in ImGui's form without the report marks.
std::vector<ImWchar> ranges_without_marks(const ImWchar* glyphs) {
  std::array<char32_t, REPORT_MARKS.size()> marks = REPORT_MARKS;
  std::sort(marks.begin(), marks.end());
  std::vector<ImWchar> out;
  for (const ImWchar* r = glyphs; r[0] != 0; r += 2) {
    char32_t first = r[0];
    const char32_t last = r[1];
    for (const char32_t mark : marks) {
      if (mark < first || mark > last) continue;
      if (mark > first) out.insert(out.end(), {static_cast<ImWchar>(first), static_cast<ImWchar>(mark - 1)});
      first = mark + 1;
    }
    if (first <= last) out.insert(out.end(), {static_cast<ImWchar>(first), static_cast<ImWchar>(last)});
  }
  out.push_back(0);
  return out;
}

// A copy of the bytes that the atlas owns and frees. Ranges of the function's own (`own_glyphs`,
// in place of `glyphs`) are kept in the same block after the bytes: ImGui keeps a pointer to the
// ranges and reads them at every build, and the block lasts exactly as long as the atlas needs it.
ImFont* add_font_bytes(ImFontAtlas& atlas, const std::string& bytes, float size, const ImFontConfig& config,
                       const ImWchar* glyphs, const std::vector<ImWchar>& own_glyphs = {}) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  const std::size_t ranges_at = (bytes.size() + alignof(ImWchar) - 1) / alignof(ImWchar) * alignof(ImWchar);
  auto* data = static_cast<unsigned char*>(IM_ALLOC(ranges_at + own_glyphs.size() * sizeof(ImWchar)));
  std::memcpy(data, bytes.data(), bytes.size());
  if (!own_glyphs.empty()) {
    std::memcpy(data + ranges_at, own_glyphs.data(), own_glyphs.size() * sizeof(ImWchar));
    glyphs = reinterpret_cast<const ImWchar*>(data + ranges_at);
  }
  ImFontConfig owned = config;
  owned.FontDataOwnedByAtlas = true;
  return atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), size, &owned, glyphs);
}

std::string read_font(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path);
  return bytes ? std::move(*bytes) : std::string();
}

}  // namespace

bool is_report_mark(char32_t c) { return std::find(REPORT_MARKS.begin(), REPORT_MARKS.end(), c) != REPORT_MARKS.end(); }

const std::vector<std::filesystem::path>& cjk_font_paths() {
  static const std::vector<std::filesystem::path> paths{
      "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
      "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
      "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
      "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
  };
  return paths;
}

std::optional<std::filesystem::path> first_readable_cjk_font() {
  for (const auto& path : cjk_font_paths()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0) return path;
  }
  return std::nullopt;
}

std::vector<FontFace> faces_holding(const std::vector<char32_t>& missing) {
  std::vector<FontFace> faces;
  if (missing.empty()) return faces;
  FcPtr<FcCharSet> wanted(FcCharSetCreate());
  for (char32_t c : missing) FcCharSetAddChar(wanted.get(), c);
  FcPtr<FcPattern> pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
  FcPatternAddBool(pattern.get(), FC_OUTLINE, FcTrue);
  // The current configuration, loaded on first use (fontconfig is thread-safe since 2.10).
  if (FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern) == FcFalse) return faces;
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultMatch;
  FcPtr<FcFontSet> sorted(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
  if (!sorted) return faces;
  FcPtr<FcCharSet> left(FcCharSetCopy(wanted.get()));
  // An outline face of the sorted set: its characters, file and index.
  const auto usable = [&](int i, FcCharSet*& holds, FontFace& face) {
    FcPattern* font = sorted->fonts[i];
    FcBool outline = FcFalse;
    FcChar8* file = nullptr;
    // Bitmap faces (and colour bitmaps) cannot be drawn at every size.
    if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || outline == FcFalse) return false;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &holds) != FcResultMatch) return false;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return false;
    face.path = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(font, FC_INDEX, 0, &face.index) != FcResultMatch) face.index = 0;
    return true;
  };
  const auto take = [&](FcCharSet* holds, FontFace face) {
    left.reset(FcCharSetSubtract(left.get(), holds));
    faces.push_back(std::move(face));
  };
  if (std::any_of(missing.begin(), missing.end(), is_report_mark)) {
    FcPtr<FcCharSet> marks(FcCharSetCreate());
    for (char32_t c : REPORT_MARKS) FcCharSetAddChar(marks.get(), c);
    for (int i = 0; i < sorted->nfont; ++i) {
      FcCharSet* holds = nullptr;
      FontFace face;
      if (!usable(i, holds, face) || FcCharSetIsSubset(marks.get(), holds) == FcFalse) continue;
      take(holds, std::move(face));
      break;
    }
  }
  for (int i = 0; i < sorted->nfont && left && FcCharSetCount(left.get()) > 0; ++i) {
    FcCharSet* holds = nullptr;
    FontFace face;
    if (!usable(i, holds, face) || FcCharSetIntersectCount(left.get(), holds) == 0) continue;
    take(holds, std::move(face));
  }
  return faces;
}

ImFont* add_font_file(ImFontAtlas& atlas, const std::filesystem::path& path, float size, const ImFontConfig& config,
                      const ImWchar* glyphs) {
  return add_font_bytes(atlas, read_font(path), size, config, glyphs);
}

ImFont* add_font_with_fallbacks(ImFontAtlas& atlas, const std::filesystem::path& path, float size,
                                const ImFontConfig& config, const ImWchar* glyphs) {
  const std::string bytes = read_font(path);
  const std::vector<char32_t> lacking = characters_lacking(bytes, config.FontNo, glyphs);
  std::vector<std::pair<FontFace, std::string>> behind;
  for (FontFace& face : faces_holding(lacking)) {
    std::string read = read_font(face.path);
    if (!read.empty()) behind.emplace_back(std::move(face), std::move(read));
  }
  // ImGui takes each character from the first face that has it: the marks are left out of the
  // first face's ranges when a face behind it holds all three.
  const bool marks_behind = std::any_of(lacking.begin(), lacking.end(), is_report_mark) && !behind.empty() &&
                            holds_every_mark(behind.front().second, behind.front().first.index);
  ImFont* font = add_font_bytes(atlas, bytes, size, config, glyphs,
                                marks_behind ? ranges_without_marks(glyphs) : std::vector<ImWchar>{});
  if (font == nullptr) return nullptr;
  for (const auto& [face, face_bytes] : behind) {
    ImFontConfig merged = config;
    merged.MergeMode = true;
    merged.FontNo = face.index;
    // ImGui takes from each merged face only what the faces before it lack.
    (void)add_font_bytes(atlas, face_bytes, size, merged, glyphs);
  }
  return font;
}

// ---------------- the box ----------------

std::uint8_t GlyphBox::coverage(int x, int y) const {
  const bool edge = x < stroke || y < stroke || x >= width - stroke || y >= height - stroke;
  return edge ? 255 : 0;
}

GlyphBox missing_glyph_box(float pixel_size, float scale) {
  GlyphBox box;
  box.stroke = std::max(1, static_cast<int>(std::lround(scale)));
  box.width = std::max(2 * box.stroke + 1, static_cast<int>(std::lround(pixel_size * 0.5f)));
  box.height = std::max(2 * box.stroke + 1, static_cast<int>(std::lround(pixel_size * 0.7f)));
  box.left = std::max(1, static_cast<int>(std::lround(pixel_size * 0.08f)));
  box.advance = static_cast<float>(box.width + 2 * box.left);
  return box;
}

namespace {

// Emboldens the glyphs of a font built into the atlas by widening their strokes `strength` pixels
// to the right (each pixel takes the most covered of itself and the ones left of it), and moves
// the glyphs that follow as far. Nothing grows upwards or downwards and no row gets darker than
// it was, so the dot of an i stays as far apart from its stem as in the regular glyph, where
// FreeType's emboldening of the hinted outline, which ImGui applies for its bold flag, closes the
// gap at small sizes. The atlas's glyph padding leaves room to the right.
void embolden(ImFontAtlas& atlas, ImFont& font, int strength) {
  const int width = atlas.TexWidth;
  const int height = atlas.TexHeight;
  std::vector<unsigned> row;
  for (ImFontGlyph& g : font.Glyphs) {
    if (g.Codepoint == MISSING_GLYPH) continue;
    const int x0 = static_cast<int>(std::lround(g.U0 * static_cast<float>(width)));
    const int x1 = static_cast<int>(std::lround(g.U1 * static_cast<float>(width)));
    const int y0 = static_cast<int>(std::lround(g.V0 * static_cast<float>(height)));
    const int y1 = static_cast<int>(std::lround(g.V1 * static_cast<float>(height)));
    // ImGui packs its own rectangles (and the boxes) without padding: a glyph that one follows
    // closely widens within its own pixels.
    const bool room = std::none_of(atlas.CustomRects.begin(), atlas.CustomRects.end(), [&](const auto& r) {
      return r.X < x1 + strength && r.X + r.Width > x1 && r.Y < y1 && r.Y + r.Height > y0;
    });
    const int spill = room ? strength : 0;
    if (x1 > x0 && y1 > y0) {
      const int grown = x1 - x0 + spill;
      for (int y = y0; y < y1; ++y) {
        const std::size_t line = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const auto alpha = [&](int x) -> unsigned {
          if (x < x0 || x >= x1) return 0;
          const std::size_t at = line + static_cast<std::size_t>(x);
          return atlas.TexPixelsAlpha8 != nullptr ? atlas.TexPixelsAlpha8[at]
                                                  : (atlas.TexPixelsRGBA32[at] >> IM_COL32_A_SHIFT) & 0xFF;
        };
        row.assign(static_cast<std::size_t>(grown), 0);
        for (int x = 0; x < grown; ++x) {
          unsigned most = 0;
          for (int k = 0; k <= strength; ++k) most = std::max(most, alpha(x0 + x - k));
          row[static_cast<std::size_t>(x)] = most;
        }
        for (int x = 0; x < grown; ++x) {
          const std::size_t at = line + static_cast<std::size_t>(x0 + x);
          const auto a = static_cast<std::uint8_t>(row[static_cast<std::size_t>(x)]);
          if (atlas.TexPixelsAlpha8 != nullptr) atlas.TexPixelsAlpha8[at] = a;
          if (atlas.TexPixelsRGBA32 != nullptr) atlas.TexPixelsRGBA32[at] = IM_COL32(255, 255, 255, a);
        }
      }
      g.X1 += static_cast<float>(spill);
      g.U1 = static_cast<float>(x1 + spill) / static_cast<float>(width);
    }
    g.AdvanceX += static_cast<float>(strength);
  }
  font.BuildLookupTable();
}

}  // namespace

bool build_with_missing_glyph_boxes(ImFontAtlas& atlas, float scale) {
  // Bold is made here: ImGui's builder is asked for the regular glyphs, which are widened once
  // built. A stroke widens by a 24th of the size, as FreeType emboldens, in whole pixels.
  std::vector<std::pair<ImFont*, int>> bold;
  std::vector<ImFontConfig*> asked_bold;
  for (ImFontConfig& config : atlas.ConfigData) {
    if ((config.FontBuilderFlags & ImGuiFreeTypeBuilderFlags_Bold) == 0) continue;
    config.FontBuilderFlags &= ~static_cast<unsigned>(ImGuiFreeTypeBuilderFlags_Bold);
    asked_bold.push_back(&config);
    const int strength = std::max(1, static_cast<int>(std::lround(config.SizePixels / 24)));
    const auto known = std::find_if(bold.begin(), bold.end(), [&](const auto& b) { return b.first == config.DstFont; });
    if (known == bold.end()) bold.emplace_back(config.DstFont, strength);
    // One pixel of the padding stays clear, so that a glyph drawn between pixels reads none of
    // its neighbour's.
    atlas.TexGlyphPadding = std::max(atlas.TexGlyphPadding, strength + 1);
  }

  struct Reserved {
    ImFont* font;
    int rect;
    GlyphBox box;
  };
  std::vector<Reserved> reserved;
  for (const ImFontConfig& config : atlas.ConfigData) {
    if (config.MergeMode || config.DstFont == nullptr) continue;
    const GlyphBox box = missing_glyph_box(config.SizePixels, scale);
    const int rect = atlas.AddCustomRectFontGlyph(config.DstFont, MISSING_GLYPH, box.width, box.height, box.advance,
                                                  ImVec2(static_cast<float>(box.left), 0));
    config.DstFont->FallbackChar = MISSING_GLYPH;
    reserved.push_back({config.DstFont, rect, box});
  }
  const bool built = atlas.Build();
  // The configurations still say what was asked, for a later build.
  for (ImFontConfig* config : asked_bold) config->FontBuilderFlags |= ImGuiFreeTypeBuilderFlags_Bold;
  if (!built) return false;
  for (const Reserved& r : reserved) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(r.rect);
    for (int y = 0; y < r.box.height; ++y) {
      for (int x = 0; x < r.box.width; ++x) {
        const std::size_t at = static_cast<std::size_t>(rect->Y + y) * static_cast<std::size_t>(atlas.TexWidth) +
                               static_cast<std::size_t>(rect->X + x);
        const std::uint8_t alpha = r.box.coverage(x, y);
        if (atlas.TexPixelsAlpha8 != nullptr) atlas.TexPixelsAlpha8[at] = alpha;
        if (atlas.TexPixelsRGBA32 != nullptr) atlas.TexPixelsRGBA32[at] = IM_COL32(255, 255, 255, alpha);
      }
    }
    // The box stands on the font's baseline.
    if (auto* glyph = const_cast<ImFontGlyph*>(r.font->FindGlyphNoFallback(MISSING_GLYPH))) {
      glyph->Y1 = std::round(r.font->Ascent);
      glyph->Y0 = glyph->Y1 - static_cast<float>(r.box.height);
    }
  }
  for (const auto& [font, strength] : bold) {
    if (font != nullptr) embolden(atlas, *font, strength);
  }
  return true;
}

}  // namespace vesk::platform
