// The font files of the system the program draws with: the CJK faces its windows try in order for
// Chinese text, the faces fontconfig names for the characters a CJK face lacks (symbols such as
// ✓ ✗ ⚠, other scripts), the DejaVu faces of the About panel's icon word and the tray's title
// image, and the box every window draws for a character that no face holds. Every window falls
// back to ImGui's own font when none of the CJK files is there.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <imgui.h>

namespace vesk::platform {

// The build gives every user of ImGui 32-bit characters: text beyond U+FFFF is kept whole.
static_assert(sizeof(ImWchar) == 4, "Dear ImGui must be built with IMGUI_USE_WCHAR32");

// CJK font files tried in order (face 0 of a collection).
[[nodiscard]] const std::vector<std::filesystem::path>& cjk_font_paths();

// The first of cjk_font_paths() that is a regular file this process may read; none when no file
// is.
[[nodiscard]] std::optional<std::filesystem::path> first_readable_cjk_font();

// One face of a font file (a collection holds several).
struct FontFace {
  std::filesystem::path path;
  int index = 0;
  bool operator==(const FontFace&) const = default;
};

// The marks of a test report (✓ ⚠ ✗), which stand side by side in its lines: they are drawn from
// one face that holds all three (with Debian's fonts, DejaVu Sans). The CJK faces hold a ✓ of
// their own design but not the other two, so a CJK face is asked for them only when no installed
// face holds all three.
inline constexpr std::array<char32_t, 3> REPORT_MARKS{0x2713, 0x26A0, 0x2717};
[[nodiscard]] bool is_report_mark(char32_t c);

// The installed outline faces that hold characters of `missing`, in the order fontconfig ranks
// them for sans-serif text of those characters, each holding at least one that the faces before
// it lack; when `missing` holds a report mark, the first face that holds all three marks comes
// first. Empty when no installed face holds any. Any thread.
[[nodiscard]] std::vector<FontFace> faces_holding(const std::vector<char32_t>& missing);

// Adds face config.FontNo of a font file to the atlas at `size`, from the file's bytes as
// fs::read_file reads them (a FIFO or another non-regular file at the path is refused at once
// instead of stalling the caller); the atlas owns the bytes. None when the file cannot be read.
[[nodiscard]] ImFont* add_font_file(ImFontAtlas& atlas, const std::filesystem::path& path, float size,
                                    const ImFontConfig& config, const ImWchar* glyphs);

// add_font_file, then merged behind that face the faces that hold the characters of `glyphs` it
// lacks (faces_holding), so that each of them is drawn from the first face that has it; the
// report marks come from the first of those faces when it holds all three.
[[nodiscard]] ImFont* add_font_with_fallbacks(ImFontAtlas& atlas, const std::filesystem::path& path, float size,
                                              const ImFontConfig& config, const ImWchar* glyphs);

// ---------------- the box of a character no face holds ----------------

// The character whose glyph is the box: a noncharacter, which no text means. Each font of the
// program's windows has it as ImGui's fallback character.
inline constexpr ImWchar MISSING_GLYPH = 0xFFFF;

// The box's bitmap for a font of `pixel_size` pixels at `scale` pixels per point: an outline
// standing on the baseline, about as high as a capital letter.
struct GlyphBox {
  int width = 0;   // the bitmap's pixels
  int height = 0;  // from the baseline up
  int stroke = 1;  // the outline's width
  int left = 0;    // from the pen to the bitmap
  float advance = 0;
  // 255 on the outline, 0 inside.
  [[nodiscard]] std::uint8_t coverage(int x, int y) const;
};
[[nodiscard]] GlyphBox missing_glyph_box(float pixel_size, float scale);

// ImFontAtlas::Build with the box in each font of the atlas as its fallback character; the fonts'
// sizes are in pixels (scale pixels per point). Between frames only.
bool build_with_missing_glyph_boxes(ImFontAtlas& atlas, float scale);

inline constexpr const char* DEJAVU_SANS_MONO_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline constexpr const char* DEJAVU_SANS_MONO_BOLD_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

}  // namespace vesk::platform
