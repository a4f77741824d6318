// The font files of the system the program draws with: the CJK faces its windows try in order for
// Chinese text, and the DejaVu faces behind them (the management window's fallback for symbols,
// the About panel's icon word, the tray's title image). Every window falls back to ImGui's own
// font when none of the CJK files is there.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <imgui.h>

namespace vesk::platform {

// CJK font files tried in order (face 0 of a collection).
[[nodiscard]] const std::vector<std::filesystem::path>& cjk_font_paths();

// The first of cjk_font_paths() that is a regular file this process may read; none when no file
// is.
[[nodiscard]] std::optional<std::filesystem::path> first_readable_cjk_font();

// Adds face config.FontNo of a font file to the atlas at `size`, from the file's bytes as
// fs::read_file reads them (a FIFO or another non-regular file at the path is refused at once
// instead of stalling the caller); the atlas owns the bytes. None when the file cannot be read.
[[nodiscard]] ImFont* add_font_file(ImFontAtlas& atlas, const std::filesystem::path& path, float size,
                                    const ImFontConfig& config, const ImWchar* glyphs);

inline constexpr const char* DEJAVU_SANS_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* DEJAVU_SANS_MONO_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline constexpr const char* DEJAVU_SANS_MONO_BOLD_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

}  // namespace vesk::platform
