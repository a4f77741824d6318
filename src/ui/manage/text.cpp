/*
 * Draws and measures text at a size through the UiContext that io.UserData points at, falling back
 * to ImGui's current font when there is none; drawing notes the text first so the font set can add
 * characters it lacks.
 */
#include "ui/manage/text.h"

#include <cfloat>

#include "ui/fonts.h"
#include "ui/manage/ui_context.h"

namespace vesk::ui {

ImFont* font_for(float size) {
  if (UiContext* ctx = ui_context(); ctx != nullptr && ctx->fonts != nullptr) {
    if (ImFont* f = ctx->fonts->font(size)) return f;
  }
  return ImGui::GetFont();
}

ImFont* mono_font_for(float size) { return font_for(size); }

void note_text(std::string_view s, float size) {
  if (UiContext* ctx = ui_context(); ctx != nullptr && ctx->fonts != nullptr) ctx->fonts->note_text(s, size);
}

void text(std::string_view s, float size, ImU32 color, float wrap_width) {
  note_text(s, size);
  ImGui::PushFont(font_for(size));
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  // The wrap position is absolute, so the width is added to the cursor's x; the pop below is
  // guarded by the same test so the stack stays balanced.
  if (wrap_width > 0) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  if (wrap_width > 0) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

ImVec2 text_size(std::string_view s, float size, float wrap_width) {
  ImFont* f = font_for(size);
  // FLT_MAX leaves the size unbounded, and a zero wrap width makes ImGui measure without wrapping.
  return f->CalcTextSizeA(f->FontSize, FLT_MAX, wrap_width > 0 ? wrap_width : 0.0f, s.data(), s.data() + s.size());
}

}  // namespace vesk::ui
