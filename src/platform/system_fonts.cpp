#include "platform/system_fonts.h"

#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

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

// The characters of ImGui's zero-terminated glyph ranges that a font's bytes do not map.
std::vector<char32_t> characters_lacking(const std::string& bytes, int face_index, const ImWchar* glyphs) {
  std::vector<char32_t> lacking;
  if (glyphs == nullptr) return lacking;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return lacking;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                         face_index, &face) == 0) {
    for (const ImWchar* r = glyphs; r[0] != 0; r += 2) {
      for (char32_t c = r[0]; c <= r[1]; ++c) {
        if (FT_Get_Char_Index(face, c) == 0) lacking.push_back(c);
      }
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return lacking;
}

// A copy of the bytes that the atlas owns and frees.
ImFont* add_font_bytes(ImFontAtlas& atlas, const std::string& bytes, float size, const ImFontConfig& config,
                       const ImWchar* glyphs) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  void* data = IM_ALLOC(bytes.size());
  std::memcpy(data, bytes.data(), bytes.size());
  ImFontConfig owned = config;
  owned.FontDataOwnedByAtlas = true;
  return atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), size, &owned, glyphs);
}

std::string read_font(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path);
  return bytes ? std::move(*bytes) : std::string();
}

}  // namespace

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
  for (int i = 0; i < sorted->nfont && FcCharSetCount(left.get()) > 0; ++i) {
    FcPattern* font = sorted->fonts[i];
    FcBool outline = FcFalse;
    FcCharSet* holds = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    // Bitmap faces (and colour bitmaps) cannot be drawn at every size.
    if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || outline == FcFalse) continue;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &holds) != FcResultMatch) continue;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    if (FcCharSetIntersectCount(left.get(), holds) == 0) continue;
    left.reset(FcCharSetSubtract(left.get(), holds));
    faces.push_back({reinterpret_cast<const char*>(file), index});
    if (!left) break;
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
  ImFont* font = add_font_bytes(atlas, bytes, size, config, glyphs);
  if (font == nullptr) return nullptr;
  const std::vector<char32_t> lacking = characters_lacking(bytes, config.FontNo, glyphs);
  for (const FontFace& face : faces_holding(lacking)) {
    ImFontConfig merged = config;
    merged.MergeMode = true;
    merged.FontNo = face.index;
    // ImGui takes from each merged face only what the faces before it lack.
    (void)add_font_bytes(atlas, read_font(face.path), size, merged, glyphs);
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

bool build_with_missing_glyph_boxes(ImFontAtlas& atlas, float scale) {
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
  if (!atlas.Build()) return false;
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
  return true;
}

}  // namespace vesk::platform
