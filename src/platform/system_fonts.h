// The font files of the system the program draws with: the CJK faces its windows try in order for
// Chinese text, and the DejaVu faces behind them (the management window's fallback for symbols,
// the About panel's icon word, the tray's title image). Every window falls back to ImGui's own
// font when none of the CJK files is there.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace vesk::platform {

// CJK font files tried in order (face 0 of a collection).
[[nodiscard]] const std::vector<std::filesystem::path>& cjk_font_paths();

// The first of cjk_font_paths() that is a regular file this process may read; none when no file
// is.
[[nodiscard]] std::optional<std::filesystem::path> first_readable_cjk_font();

inline constexpr const char* DEJAVU_SANS_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* DEJAVU_SANS_MONO_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline constexpr const char* DEJAVU_SANS_MONO_BOLD_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

}  // namespace vesk::platform
