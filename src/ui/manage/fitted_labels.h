// Labels cut to the width their place has. A label is first cut to its display columns
// (truncate_display_width); one that is still drawn wider than its place (wide Latin letters in
// the proportional font) is cut further, between grapheme clusters, so that it and "..." fit.
// The cuts are remembered per window until its fonts change, so that a frame does not measure
// its labels anew. Main thread, between ImGui::NewFrame and ImGui::Render.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vesk::ui {

// `label` cut to `columns` display columns and, when it is then drawn wider than `width` points
// at text size `size`, cut further to its longest prefix of whole clusters that fits `width` with
// "..." after it. A label that fits is returned as truncate_display_width returns it.
[[nodiscard]] std::string fit_label(std::string_view label, std::size_t columns, float size, float width);

// The cuts fit_label remembers for one window's ImGui context (UiContext::labels), each for the
// fonts it was measured with.
class FittedLabels {
 public:
  struct Place {
    std::size_t columns = 0;
    float size = 0;
    float width = 0;
    bool operator==(const Place&) const = default;
  };

  // The cut remembered for the label at the place, measured with fonts of `generation`.
  [[nodiscard]] const std::string* find(std::string_view label, const Place& place, std::uint64_t generation);
  void remember(std::string_view label, const Place& place, std::uint64_t generation, std::string cut);

 private:
  struct Key {
    std::string label;
    Place place;
  };
  struct KeyView {
    std::string_view label;
    Place place;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const KeyView& k) const;
    std::size_t operator()(const Key& k) const { return (*this)(KeyView{k.label, k.place}); }
  };
  struct Equal {
    using is_transparent = void;
    static KeyView view(const Key& k) { return {k.label, k.place}; }
    static KeyView view(const KeyView& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return view(a).label == view(b).label && view(a).place == view(b).place;
    }
  };

  std::uint64_t generation_ = 0;
  std::unordered_map<Key, std::string, Hash, Equal> cuts_;
};

}  // namespace vesk::ui
