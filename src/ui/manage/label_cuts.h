// The cuts of labels that one window's ImGui context remembers (UiContext::labels): each label
// at a place, for the fonts it was measured with, so that a frame does not measure its labels
// anew. Plain data; fit_label (fitted_labels.h) measures and fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vesk::ui {

class LabelCuts {
 public:
  // Where a label is shown: its display columns, text size and width in points.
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
