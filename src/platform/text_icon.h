// The status item's title image: a short word drawn with FreeType in a monospace face, tightly
// kerned and slightly emboldened, as light glyphs with a soft dark rim so that it reads on light
// and dark panels alike. Pixels are ARGB32 in network byte order, as StatusNotifierItem's
// IconPixmap carries them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/system_fonts.h"

namespace vesk::platform {

struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;  // width * height * 4 bytes: A, R, G, B per pixel, rows top down
};

inline constexpr const char* ICON_FONT_PATH = DEJAVU_SANS_MONO_PATH;

// One pixmap per requested height; the width follows the text.
[[nodiscard]] Result<std::vector<Pixmap>> draw_text_icon(std::string_view text, const std::vector<int>& heights,
                                                         const std::filesystem::path& font = ICON_FONT_PATH);

}  // namespace vesk::platform
