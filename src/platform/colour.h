// Colours as the program's small windows write them: packed RGBA for ImGui's draw lists, and the
// float form ImGui's style and colour stack take.
#pragma once

#include <imgui.h>

namespace vesk::platform {

[[nodiscard]] constexpr ImU32 rgb(unsigned r, unsigned g, unsigned b, unsigned a = 255) { return IM_COL32(r, g, b, a); }

[[nodiscard]] inline ImVec4 to_vec4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace vesk::platform
