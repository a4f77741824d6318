#include "ui/manage/label_cuts.h"

#include <utility>

namespace vesk::ui {
namespace {

// A window shows a few dozen labels at a time; a list scrolled from end to end leaves at most
// one cut per profile. Past this many the cuts start anew.
constexpr std::size_t MAX_REMEMBERED = 4096;

}  // namespace

std::size_t LabelCuts::Hash::operator()(const KeyView& k) const {
  std::size_t h = std::hash<std::string_view>{}(k.label);
  for (const std::size_t part : {std::hash<std::size_t>{}(k.place.columns), std::hash<float>{}(k.place.size),
                                 std::hash<float>{}(k.place.width)}) {
    h ^= part + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2);
  }
  return h;
}

const std::string* LabelCuts::find(std::string_view label, const Place& place, std::uint64_t generation) {
  if (generation != generation_) return nullptr;
  const auto it = cuts_.find(KeyView{label, place});
  return it != cuts_.end() ? &it->second : nullptr;
}

void LabelCuts::remember(std::string_view label, const Place& place, std::uint64_t generation, std::string cut) {
  if (generation != generation_ || cuts_.size() >= MAX_REMEMBERED) {
    cuts_.clear();
    generation_ = generation;
  }
  cuts_.insert_or_assign(Key{std::string(label), place}, std::move(cut));
}

}  // namespace vesk::ui
