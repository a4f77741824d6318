#include "core/text.h"

#include <algorithm>
#include <vector>

#include <utf8proc.h>

namespace vesk::text {
namespace {

// Calls f(codepoint, bytes) for each character; an invalid byte is reported as -1 with one byte.
template <class F>
void each_char(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      f(-1, std::string_view(reinterpret_cast<const char*>(p), 1));
      n = 1;
    } else {
      f(cp, std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)));
    }
    p += n;
    left -= n;
  }
}

void append_utf8(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Unicode White_Space property.
bool is_white_space(utf8proc_int32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Cased in the sense of Unicode's case algorithms: an upper-, lower- or title-case letter, or a
// character with a case mapping (Roman numerals, circled letters).
bool is_cased(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT: return true;
    default: return utf8proc_islower(cp) != 0 || utf8proc_isupper(cp) != 0;
  }
}

// Case_Ignorable: marks, format characters, modifier letters and symbols, and the apostrophes,
// periods and colons that may stand inside a word.
bool is_case_ignorable(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK: return true;
    default: break;
  }
  switch (cp) {
    case 0x0027:
    case 0x002E:
    case 0x003A:
    case 0x00B7:
    case 0x0387:
    case 0x055F:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A: return true;
    default: return false;
  }
}

constexpr utf8proc_int32_t CAPITAL_SIGMA = 0x03A3;

// Whether the capital sigma at `at` ends a word (Unicode's Final_Sigma condition): a cased letter
// before it and none after it, case-ignorable characters skipped on both sides. Invalid bytes
// (-1) count as neither.
bool is_final_sigma(const std::vector<utf8proc_int32_t>& cps, std::size_t at) {
  std::size_t i = at;
  bool cased_before = false;
  while (i > 0) {
    const utf8proc_int32_t cp = cps[--i];
    if (cp >= 0 && is_case_ignorable(cp)) continue;
    cased_before = cp >= 0 && is_cased(cp);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t j = at + 1; j < cps.size(); ++j) {
    const utf8proc_int32_t cp = cps[j];
    if (cp >= 0 && is_case_ignorable(cp)) continue;
    return !(cp >= 0 && is_cased(cp));
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  bool ok = true;
  each_char(s, [&](utf8proc_int32_t cp, std::string_view) {
    if (cp < 0) ok = false;
  });
  return ok;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  each_char(s, [&](utf8proc_int32_t cp, std::string_view bytes) {
    if (cp < 0) out += "\xEF\xBF\xBD";
    else out += bytes;
  });
  return out;
}

std::string to_lower(std::string_view s) {
  std::vector<utf8proc_int32_t> cps;
  std::vector<std::string_view> pieces;
  each_char(s, [&](utf8proc_int32_t cp, std::string_view bytes) {
    cps.push_back(cp);
    pieces.push_back(bytes);
  });
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const utf8proc_int32_t cp = cps[i];
    if (cp < 0) {
      out += pieces[i];
    } else if (cp == 0x0130) {
      // Full mapping: U+0130 lower-cases to "i" followed by U+0307.
      out += "i\xCC\x87";
    } else if (cp == CAPITAL_SIGMA && is_final_sigma(cps, i)) {
      append_utf8(out, 0x03C2);  // final small sigma
    } else {
      append_utf8(out, utf8proc_tolower(cp));
    }
  }
  return out;
}

bool has_non_whitespace(std::string_view s) {
  // Asked of a credential in every frame of the detail view: it reads up to the first character
  // that is not white space, however long the text.
  for (std::size_t at = 0; at < s.size();) {
    const CodePoint c = code_point_at(s, at);
    if (!c.value || !is_white_space(static_cast<utf8proc_int32_t>(*c.value))) return true;
    at += c.length;
  }
  return false;
}

std::string_view trim_whitespace(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  std::size_t at = 0;
  each_char(s, [&](utf8proc_int32_t cp, std::string_view bytes) {
    if (cp < 0 || !is_white_space(cp)) {
      begin = std::min(begin, at);
      end = at + bytes.size();
    }
    at += bytes.size();
  });
  if (begin >= end) return s.substr(s.size());
  return s.substr(begin, end - begin);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  each_char(s, [&](utf8proc_int32_t, std::string_view) { ++n; });
  return n;
}

CodePoint code_point_at(std::string_view s, std::size_t at) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + at),
                                  static_cast<utf8proc_ssize_t>(s.size() - at), &cp);
  if (n <= 0) return {};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < s.size(); at += code_point_at(s, at).length) starts.push_back(at);
  return starts;
}

std::size_t prefix_end(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < s.size(); ++i) at += code_point_at(s, at).length;
  return at;
}

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Whether a character starts at byte `at` however the text is read from its start: a byte that
// is no continuation byte starts one (a sequence, valid or not, never holds such a byte past its
// first), and so does a continuation byte with three more before it, which no valid sequence can
// hold.
bool starts_character(std::string_view s, std::size_t at) {
  if (!is_continuation(s[at])) return true;
  return at >= 3 && is_continuation(s[at - 1]) && is_continuation(s[at - 2]) && is_continuation(s[at - 3]);
}

}  // namespace

std::size_t suffix_begin(std::string_view s, std::size_t n) {
  if (n == 0) return s.size();
  // A character takes at most four bytes: reading from 4n bytes before the end finds n of them.
  // Among any four bytes in a row one starts a character.
  std::size_t from = s.size() > 4 * n + 3 ? s.size() - 4 * n - 3 : 0;
  while (from > 0 && !starts_character(s, from)) --from;
  std::vector<std::size_t> starts;
  for (std::size_t at = from; at < s.size(); at += code_point_at(s, at).length) starts.push_back(at);
  return starts.size() >= n ? starts[starts.size() - n] : 0;
}

namespace {

// Width of one character by East Asian Width (control characters have none here).
std::size_t char_width(utf8proc_int32_t cp) {
  if (cp < 0) return 1;
  int w = utf8proc_charwidth(cp);
  return w > 0 ? static_cast<std::size_t>(w) : 0;
}

bool is_control(utf8proc_int32_t cp) { return (cp >= 0 && cp < 0x20) || (cp >= 0x7F && cp < 0xA0); }

bool is_pictographic(utf8proc_int32_t cp) {
  const utf8proc_property_t* prop = utf8proc_get_property(cp);
  return prop->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

// Calls f(bytes, width) for each extended grapheme cluster, whose width is the sum of
// `width_of` over its characters, until f returns false. An invalid byte is a cluster of its own.
template <class W, class F>
void each_cluster(std::string_view s, W&& width_of, F&& f) {
  std::size_t start = 0;
  std::size_t at = 0;
  std::size_t width = 0;
  bool stopped = false;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  each_char(s, [&](utf8proc_int32_t cp, std::string_view bytes) {
    if (stopped) return;
    bool boundary = true;
    if (previous >= 0 && cp >= 0) {
      boundary = utf8proc_grapheme_break_stateful(previous, cp, &state);
    } else {
      state = 0;  // the next pair starts afresh
    }
    if (boundary && at > start) {
      if (!f(s.substr(start, at - start), width)) {
        stopped = true;
        return;
      }
      start = at;
      width = 0;
    }
    width += width_of(cp);
    at += bytes.size();
    previous = cp;
  });
  if (!stopped && at > start) f(s.substr(start, at - start), width);
}

}  // namespace

std::vector<std::size_t> cluster_ends(std::string_view s) {
  std::vector<std::size_t> ends;
  std::size_t end = 0;
  each_cluster(
      s, [](utf8proc_int32_t) { return std::size_t{0}; },
      [&](std::string_view cluster, std::size_t) {
        end += cluster.size();
        ends.push_back(end);
        return true;
      });
  return ends;
}

std::size_t display_width(std::string_view s) {
  std::size_t width = 0;
  utf8proc_int32_t previous = -2;
  each_char(s, [&](utf8proc_int32_t cp, std::string_view) {
    if (cp == '\n' && previous == '\r') {
      // CR LF is one unit: the CR already counted.
    } else if (previous == 0x200D && is_pictographic(cp)) {
      // An emoji joined to the one before it draws in the same cell.
    } else if (is_control(cp)) {
      width += 1;
    } else {
      width += char_width(cp);
    }
    previous = cp;
  });
  return width;
}

}  // namespace vesk::text

namespace vesk {

std::string truncate_display_width(std::string_view s, std::size_t max) {
  if (text::display_width(s) <= max) return std::string(s);
  const std::size_t limit = max >= 3 ? max - 3 : 0;
  // The cut counts control characters as nothing, unlike the test of the whole text above.
  const auto width_of = [](utf8proc_int32_t cp) -> std::size_t {
    if (text::is_control(cp)) return 0;
    return cp >= 0x20 && cp < 0x7F ? 1 : text::char_width(cp);
  };
  std::size_t kept = 0;
  std::size_t sum = 0;
  text::each_cluster(s, width_of, [&](std::string_view cluster, std::size_t w) {
    if (sum + w > limit) return false;
    sum += w;
    kept += cluster.size();
    return true;
  });
  std::string out(s.substr(0, kept));
  out += "...";
  return out;
}

}  // namespace vesk
