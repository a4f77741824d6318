// Text in the management window: the fonts of a size from the window's FontSet, the notice of
// text shown (so that a missing character is added to the fonts), and text drawn or measured at
// a size. Main thread, between ImGui::NewFrame and ImGui::Render.
#pragma once

#include <string_view>

#include <imgui.h>

namespace vesk::ui {

// The current context's font for a text size (the built-in font until the full fonts are in).
[[nodiscard]] ImFont* font_for(float size);
// The monospaced font of a size; the CJK face stands first in that family as in the proportional
// one, so the two are the same font.
[[nodiscard]] ImFont* mono_font_for(float size);

// Tells the window's fonts that a text is shown at a size, so that a character no bake has yet
// is added. The helpers below do it themselves; call it for text that ImGui's own widgets show
// (the contents of an input field).
void note_text(std::string_view s, float size);

// Text at a size and colour; `wrap_width` > 0 wraps at that width.
void text(std::string_view s, float size, ImU32 color, float wrap_width = 0);
// The size a text takes at a font size.
[[nodiscard]] ImVec2 text_size(std::string_view s, float size, float wrap_width = 0);

}  // namespace vesk::ui
