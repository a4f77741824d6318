#include "ui/manage/secrets.h"

#include <cstddef>

#include "core/text.h"

namespace vesk::ui {

// Drawn in every frame of the detail view and the form: it reads the secret's first nine
// characters and its last four only, so that a long secret costs what a short one does.
std::string mask_secret(std::string_view s) {
  const std::string_view first_nine = s.substr(0, text::prefix_end(s, 9));
  if (text::char_count(first_nine) <= 8) return "••••••••";
  std::string out(s.substr(0, text::prefix_end(s, 4)));
  out += " •••• •••• ";
  out += s.substr(text::suffix_begin(s, 4));
  return out;
}

}  // namespace vesk::ui
