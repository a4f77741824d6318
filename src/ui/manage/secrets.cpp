#include "ui/manage/secrets.h"

#include <cstddef>

#include "core/text.h"

namespace vesk::ui {
std::string mask_secret(std::string_view s) {
  const auto starts = text::char_starts(s);
  if (starts.size() <= 8) return "••••••••";
  const std::size_t head_end = starts[4];
  const std::size_t tail_begin = starts[starts.size() - 4];
  std::string out(s.substr(0, head_end));
  out += " •••• •••• ";
  out += s.substr(tail_begin);
  return out;
}

}  // namespace vesk::ui
