/*
 * Cuts labels so that they fit their place. The cut by display columns comes first, and a width
 * cut by grapheme clusters follows only when needed. The results are cached in the UiContext by
 * label, place and font generation. Without a context, each call measures the label anew.
 */
#include "ui/manage/fitted_labels.h"

#include <cstdint>
#include <vector>

#include "core/text.h"
#include "ui/fonts.h"
#include "ui/manage/text.h"
#include "ui/manage/ui_context.h"

namespace vesk::ui {
namespace {

constexpr std::string_view ELLIPSIS = "...";

std::string cut_to_width(std::string_view label, std::size_t columns, float size, float width) {
  std::string shown = truncate_display_width(label, columns);
  if (text_size(shown, size).x <= width) return shown;
  // The further cut stays inside what the columns kept. ImGui's text width is the sum of its
  // characters' advances, so the clusters are measured one by one.
  const std::string_view kept_by_columns = shown == label ? label : label.substr(0, shown.size() - ELLIPSIS.size());
  const float room = width - text_size(ELLIPSIS, size).x;
  float used = 0;
  std::size_t kept = 0;
  for (const std::size_t end : text::cluster_ends(kept_by_columns)) {
    used += text_size(kept_by_columns.substr(kept, end - kept), size).x;
    // The loop stops at the first cluster that overflows. When even the first cluster is too wide,
    // kept stays 0 and the result is "..." alone.
    if (used > room) break;
    kept = end;
  }
  std::string out(label.substr(0, kept));
  out += ELLIPSIS;
  return out;
}

}  // namespace

std::string fit_label(std::string_view label, std::size_t columns, float size, float width) {
  UiContext* ctx = ui_context();
  if (ctx == nullptr) return cut_to_width(label, columns, size, width);
  // With no fonts, the generation is 0, so cached cuts stay valid until fonts appear.
  const std::uint64_t generation = ctx->fonts != nullptr ? ctx->fonts->generation() : 0;
  const LabelCuts::Place place{columns, size, width};
  if (const std::string* cut = ctx->labels.find(label, place, generation)) return *cut;
  std::string cut = cut_to_width(label, columns, size, width);
  ctx->labels.remember(label, place, generation, cut);
  return cut;
}

}  // namespace vesk::ui
