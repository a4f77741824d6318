/*
 * Renders a short string into one ARGB pixmap per requested height with FreeType. draw_text_icon
 * reads the font into memory and opens face 0 from those bytes. It decodes the text to code
 * points, then for each positive height sizes the face and renders every glyph emboldened on a
 * tightened pen (render_glyphs). It then lays the bitmaps over a dilated dark rim (compose). The
 * FtLibrary and FtFace holders release FreeType's objects on every return, failures included.
 */
#include "platform/text_icon.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "core/fs.h"

namespace vesk::platform {
namespace {

// The proportions of the tray's title image: a 14.5-point face with -1.4 points of kerning and a
// weight a little above regular, in an 18-point-high image.
constexpr double FONT_TO_HEIGHT = 14.5 / 18.0;
// Both ratios scale with the font's pixel size: at 14 px the kerning is -1.4/14.5*14 ≈ -1.35 px
// per advance, and emboldening is lround(0.035*14*64) = 31 units of 1/64 px, about half a pixel.
constexpr double KERN_TO_FONT = -1.4 / 14.5;
constexpr double EMBOLDEN_TO_FONT = 0.035;

struct FtLibrary {
  FT_Library lib = nullptr;
  ~FtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};
struct FtFace {
  FT_Face face = nullptr;
  ~FtFace() {
    if (face) FT_Done_Face(face);
  }
};

// The lead byte picks the length: "é" is C3 A9, so len 2 and cp = (0x03 << 6) | 0x29 = 0xE9. A
// byte that leads no sequence is taken alone as its own value. A sequence cut short at the end
// keeps the bits read so far, and i then passes the end, which stops the loop.
std::vector<std::uint32_t> decode_utf8(std::string_view s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + static_cast<std::size_t>(k) < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

struct Glyph {
  int x = 0;    // left edge of the bitmap, pixels from the pen origin of the first glyph
  int top = 0;  // rows above the baseline
  int width = 0;
  int rows = 0;
  std::vector<std::uint8_t> coverage;
};

// Any glyph that fails to load or render fails the whole call. A character the face lacks gets
// index 0 and is drawn as that glyph. The pen is kept in double and rounded per glyph so that the
// fractional kerning does not accumulate rounding error.
Result<std::vector<Glyph>> render_glyphs(FT_Face face, const std::vector<std::uint32_t>& text, int pixel_size) {
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) != 0) return fail("无法设置图标字号");
  const double kern = KERN_TO_FONT * pixel_size;
  const auto embolden = static_cast<FT_Pos>(std::lround(EMBOLDEN_TO_FONT * pixel_size * 64.0));
  std::vector<Glyph> glyphs;
  double pen = 0;
  for (std::uint32_t cp : text) {
    const FT_UInt index = FT_Get_Char_Index(face, cp);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0) return fail("无法载入图标字形");
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && embolden > 0) FT_Outline_Embolden(&slot->outline, embolden);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return fail("无法绘制图标字形");
    Glyph g;
    g.x = static_cast<int>(std::lround(pen)) + slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(slot->bitmap.width);
    g.rows = static_cast<int>(slot->bitmap.rows);
    // Rows are copied one at a time because the bitmap's pitch can be wider than its width.
    g.coverage.resize(static_cast<std::size_t>(g.width * g.rows));
    for (int y = 0; y < g.rows; ++y) {
      const unsigned char* row = slot->bitmap.buffer + y * slot->bitmap.pitch;
      std::copy(row, row + g.width, g.coverage.begin() + y * g.width);
    }
    glyphs.push_back(std::move(g));
    pen += static_cast<double>(slot->advance.x) / 64.0 + kern;
  }
  return glyphs;
}

// Light glyphs over a soft dark rim, composed as straight (not premultiplied) ARGB.
Pixmap compose(const std::vector<Glyph>& glyphs, int height) {
  // The ink box spans all glyphs, in pixels from the first pen origin and rows above the baseline.
  // Empty bitmaps such as spaces are skipped, so with no ink the pixmap is 2*(rim+1) wide and
  // fully transparent.
  int left = 0, right = 0, top = 0, bottom = 0;
  bool any = false;
  for (const auto& g : glyphs) {
    if (g.width == 0 || g.rows == 0) continue;
    if (!any) {
      left = g.x, right = g.x + g.width, top = g.top, bottom = g.top - g.rows;
      any = true;
    }
    left = std::min(left, g.x);
    right = std::max(right, g.x + g.width);
    top = std::max(top, g.top);
    bottom = std::min(bottom, g.top - g.rows);
  }
  // For example, height 22 gives a 1-pixel rim and height 44 gives 2. The width adds rim+1 on each
  // side so the rim is never clipped horizontally.
  const int rim = std::max(1, height / 22);
  const int ink_w = any ? right - left : 0;
  const int ink_h = any ? top - bottom : 0;
  Pixmap p;
  p.width = ink_w + 2 * (rim + 1);
  p.height = height;
  const int ox = rim + 1 - left;
  // This centres the ink vertically: for height 22, ink_h 14 and top 11, the baseline row is 4 +
  // 11 = 15.
  const int oy = (height - ink_h) / 2 + top;  // baseline row
  std::vector<float> fill(static_cast<std::size_t>(p.width * p.height), 0.f);
  for (const auto& g : glyphs) {
    for (int y = 0; y < g.rows; ++y) {
      const int py = oy - g.top + y;
      if (py < 0 || py >= p.height) continue;
      for (int x = 0; x < g.width; ++x) {
        const int px = ox + g.x + x;
        if (px < 0 || px >= p.width) continue;
        float& f = fill[static_cast<std::size_t>(py * p.width + px)];
        f = std::min(1.f, f + static_cast<float>(g.coverage[static_cast<std::size_t>(y * g.width + x)]) / 255.f);
      }
    }
  }
  // The rim: the coverage spread by `rim` pixels in a disc.
  std::vector<float> spread(fill.size(), 0.f);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      float m = 0;
      for (int dy = -rim; dy <= rim; ++dy) {
        for (int dx = -rim; dx <= rim; ++dx) {
          // With rim 1 the bound is 2, which takes the full 3×3 block. With rim 2 the bound is 6,
          // which keeps (2,1) but drops (2,2).
          if (dx * dx + dy * dy > rim * rim + rim) continue;
          const int sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= p.width || sy >= p.height) continue;
          m = std::max(m, fill[static_cast<std::size_t>(sy * p.width + sx)]);
        }
      }
      spread[static_cast<std::size_t>(y * p.width + x)] = m;
    }
  }
  constexpr float GLYPH = 250.f / 255.f;  // near-white
  constexpr float RIM = 25.f / 255.f;     // near-black
  constexpr float RIM_ALPHA = 0.8f;
  p.argb.resize(fill.size() * 4);
  for (std::size_t i = 0; i < fill.size(); ++i) {
    const float a_fill = fill[i];
    const float a_rim = spread[i] * RIM_ALPHA;
    // The glyph is composited over the rim in straight alpha, and c is the unpremultiplied colour.
    // Full glyph coverage gives a = 1 and c = GLYPH. Rim alone at full spread gives a = 0.8 and c
    // = RIM.
    const float a = a_fill + a_rim * (1.f - a_fill);
    const float c = a > 0 ? (GLYPH * a_fill + RIM * a_rim * (1.f - a_fill)) / a : 0.f;
    const auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
    p.argb[i * 4 + 0] = byte(a);
    p.argb[i * 4 + 1] = byte(c);
    p.argb[i * 4 + 2] = byte(c);
    p.argb[i * 4 + 3] = byte(c);
  }
  return p;
}

}  // namespace

Result<std::vector<Pixmap>> draw_text_icon(std::string_view text, const std::vector<int>& heights,
                                           const std::filesystem::path& font) {
  FtLibrary lib;
  if (FT_Init_FreeType(&lib.lib) != 0) return fail("无法初始化 FreeType");
  // Read through fs rather than by FreeType's own open, which would wait on a FIFO at the path.
  // The bytes outlive the face that reads from them.
  const auto bytes = fs::read_file(font);
  if (!bytes) return fail(fmt::format("无法读取图标字体: {}", font.string()));
  FtFace face;
  if (FT_New_Memory_Face(lib.lib, reinterpret_cast<const FT_Byte*>(bytes->data()), static_cast<FT_Long>(bytes->size()),
                         0, &face.face) != 0) {
    return fail(fmt::format("无法读取图标字体: {}", font.string()));
  }
  const auto code_points = decode_utf8(text);
  std::vector<Pixmap> out;
  for (int h : heights) {
    // Non-positive heights are skipped, so the result can hold fewer pixmaps than heights were
    // requested.
    if (h <= 0) continue;
    // For h = 18, lround(14.5) = 15 px. Heights below 8 all fall to the floor of 6 px.
    const int size = std::max(6, static_cast<int>(std::lround(h * FONT_TO_HEIGHT)));
    VESK_TRY(const auto glyphs, render_glyphs(face.face, code_points, size));
    out.push_back(compose(glyphs, h));
  }
  return out;
}

}  // namespace vesk::platform
