// Unicode text helpers over utf8proc: validation, lower case, white space, lossy display.
#pragma once

#include <string>
#include <string_view>

namespace vesk::text {

[[nodiscard]] bool is_valid_utf8(std::string_view s);
// Invalid sequences replaced by U+FFFD, as paths are shown and logged.
[[nodiscard]] std::string lossy_utf8(std::string_view s);
// Full Unicode lower-case mapping; invalid sequences are kept byte for byte.
[[nodiscard]] std::string to_lower(std::string_view s);
// True when the text holds a character that is not Unicode white space.
[[nodiscard]] bool has_non_whitespace(std::string_view s);
// Number of characters (code points) of valid UTF-8; invalid bytes count one each.
[[nodiscard]] std::size_t char_count(std::string_view s);

}  // namespace vesk::text
