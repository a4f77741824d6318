#include "ui/manage/secrets.h"

#include <cstddef>
#include <vector>

#include <utf8proc.h>

namespace vesk::ui {
namespace {

// Byte offsets at which each character of `s` starts; an invalid byte is a character of its own.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < s.size()) {
    starts.push_back(i);
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
  }
  return starts;
}

}  // namespace

std::string mask_secret(std::string_view s) {
  const auto starts = char_starts(s);
  if (starts.size() <= 8) return "••••••••";
  const std::size_t head_end = starts[4];
  const std::size_t tail_begin = starts[starts.size() - 4];
  std::string out(s.substr(0, head_end));
  out += " •••• •••• ";
  out += s.substr(tail_begin);
  return out;
}

}  // namespace vesk::ui
