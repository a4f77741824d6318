#include "ui/manage/fitted_labels.h"

#include <utility>
#include <vector>

#include "core/text.h"
#include "ui/fonts.h"
#include "ui/manage/text.h"
#include "ui/manage/ui_context.h"

namespace vesk::ui {
namespace {

// A window shows a few dozen labels at a time; a list scrolled from end to end leaves at most
// one cut per profile. Past this many the cuts start anew.
constexpr std::size_t MAX_REMEMBERED = 4096;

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
    if (used > room) break;
    kept = end;
  }
  std::string out(label.substr(0, kept));
  out += ELLIPSIS;
  return out;
}

}  // namespace

std::size_t FittedLabels::Hash::operator()(const KeyView& k) const {
  std::size_t h = std::hash<std::string_view>{}(k.label);
  for (const std::size_t part : {std::hash<std::size_t>{}(k.place.columns), std::hash<float>{}(k.place.size),
                                 std::hash<float>{}(k.place.width)}) {
    h ^= part + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2);
  }
  return h;
}

const std::string* FittedLabels::find(std::string_view label, const Place& place, std::uint64_t generation) {
  if (generation != generation_) return nullptr;
  const auto it = cuts_.find(KeyView{label, place});
  return it != cuts_.end() ? &it->second : nullptr;
}

void FittedLabels::remember(std::string_view label, const Place& place, std::uint64_t generation, std::string cut) {
  if (generation != generation_ || cuts_.size() >= MAX_REMEMBERED) {
    cuts_.clear();
    generation_ = generation;
  }
  cuts_.insert_or_assign(Key{std::string(label), place}, std::move(cut));
}

std::string fit_label(std::string_view label, std::size_t columns, float size, float width) {
  UiContext* ctx = ui_context();
  if (ctx == nullptr) return cut_to_width(label, columns, size, width);
  const std::uint64_t generation = ctx->fonts != nullptr ? ctx->fonts->generation() : 0;
  const FittedLabels::Place place{columns, size, width};
  if (const std::string* cut = ctx->labels.find(label, place, generation)) return *cut;
  std::string cut = cut_to_width(label, columns, size, width);
  ctx->labels.remember(label, place, generation, cut);
  return cut;
}

}  // namespace vesk::ui
