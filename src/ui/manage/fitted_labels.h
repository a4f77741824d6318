// Labels cut to the width their place has. A label is first cut to its display columns
// (truncate_display_width); one that is still drawn wider than its place (wide Latin letters in
// the proportional font) is cut further, between grapheme clusters, so that it and "..." fit.
// The cuts are remembered per window until its fonts change (UiContext::labels), so that a frame
// does not measure its labels anew. Main thread, between ImGui::NewFrame and ImGui::Render.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::ui {

// `label` cut to `columns` display columns and, when it is then drawn wider than `width` points
// at text size `size`, cut further to its longest prefix of whole clusters that fits `width` with
// "..." after it. A label that fits is returned as truncate_display_width returns it.
[[nodiscard]] std::string fit_label(std::string_view label, std::size_t columns, float size, float width);

}  // namespace vesk::ui
