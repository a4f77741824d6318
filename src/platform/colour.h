// Colours as the program's windows write them: ImGui's packed colours (unmultiplied red, green,
// blue and alpha) for its draw lists, their channels, and the float form ImGui's style and colour
// stack take.
#pragma once

#include <cstdint>

#include <imgui.h>

namespace vesk::platform {

[[nodiscard]] constexpr ImU32 rgb(unsigned r, unsigned g, unsigned b, unsigned a = 255) { return IM_COL32(r, g, b, a); }
// An opaque colour written as 0xRRGGBB.
[[nodiscard]] constexpr ImU32 rgb(std::uint32_t hex) {
  return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 0xFF);
}
[[nodiscard]] constexpr ImU32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return IM_COL32(r, g, b, a);
}
[[nodiscard]] constexpr std::uint8_t red_of(ImU32 c) { return static_cast<std::uint8_t>(c >> IM_COL32_R_SHIFT); }
[[nodiscard]] constexpr std::uint8_t green_of(ImU32 c) { return static_cast<std::uint8_t>(c >> IM_COL32_G_SHIFT); }
[[nodiscard]] constexpr std::uint8_t blue_of(ImU32 c) { return static_cast<std::uint8_t>(c >> IM_COL32_B_SHIFT); }
[[nodiscard]] constexpr std::uint8_t alpha_of(ImU32 c) { return static_cast<std::uint8_t>(c >> IM_COL32_A_SHIFT); }
// The same red, green and blue with another alpha.
[[nodiscard]] constexpr ImU32 with_alpha(ImU32 c, std::uint8_t a) {
  return (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a) << IM_COL32_A_SHIFT);
}
// A colour whose four premultiplied channels are all multiplied by `factor` (0..1): in
// unmultiplied terms the same red, green and blue at `factor` times the alpha.
[[nodiscard]] ImU32 scale_premultiplied(ImU32 c, float factor);

inline constexpr ImU32 WHITE = rgb(0xFFFFFFu);
inline constexpr ImU32 TRANSPARENT = rgba(0, 0, 0, 0);

[[nodiscard]] inline ImVec4 to_vec4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace vesk::platform
