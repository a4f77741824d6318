// Unicode text helpers over utf8proc: validation, lower case, white space, lossy display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::text {

[[nodiscard]] bool is_valid_utf8(std::string_view s);
// Invalid sequences replaced by U+FFFD, as paths are shown and logged.
[[nodiscard]] std::string lossy_utf8(std::string_view s);
// Full Unicode lower-case mapping, with the final form of sigma at the end of a word; invalid
// sequences are kept byte for byte.
[[nodiscard]] std::string to_lower(std::string_view s);
// True when the text holds a character that is not Unicode white space.
[[nodiscard]] bool has_non_whitespace(std::string_view s);
// The text without its leading and trailing Unicode white space.
[[nodiscard]] std::string_view trim_whitespace(std::string_view s);
// Number of characters (code points) of valid UTF-8; invalid bytes count one each.
[[nodiscard]] std::size_t char_count(std::string_view s);
// One character of a text: its code point (none for a byte that starts no valid sequence) and
// its length in bytes (1 for such a byte).
struct CodePoint {
  std::optional<char32_t> value;
  std::size_t length = 1;
};
// The character that starts at byte `at`, which lies inside the text.
[[nodiscard]] CodePoint code_point_at(std::string_view s, std::size_t at);
// Byte offsets at which the characters of the text start, in order; an invalid byte is a
// character of its own.
[[nodiscard]] std::vector<std::size_t> char_starts(std::string_view s);
// Where the first `n` characters end (the text's size when it has fewer); reads no further.
[[nodiscard]] std::size_t prefix_end(std::string_view s, std::size_t n);
// Where the last `n` characters begin, as char_starts counts them (0 when the text has fewer);
// reads only the text's last few bytes.
[[nodiscard]] std::size_t suffix_begin(std::string_view s, std::size_t n);

// Byte offsets at which the text's extended grapheme clusters (the characters as a reader sees
// them: a flag, an emoji with its skin tone or joined family, a letter with its marks) end, in
// order; an invalid byte is a cluster of its own.
[[nodiscard]] std::vector<std::size_t> cluster_ends(std::string_view s);

// Display width by East Asian Width: Wide and Fullwidth 2 columns, zero-width characters 0, a
// control character 1; CR LF and emoji joined by ZWJ count as one unit.
[[nodiscard]] std::size_t display_width(std::string_view s);

}  // namespace vesk::text

namespace vesk {

// The label unchanged when its display width fits `max`; else its longest prefix of whole grapheme
// clusters that fits `max` - 3 columns (a cluster counting the widths of its characters, control
// characters zero), followed by "...".
[[nodiscard]] std::string truncate_display_width(std::string_view s, std::size_t max);

}  // namespace vesk
