#include "core/text.h"

#include <algorithm>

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
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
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
  std::string out;
  out.reserve(s.size());
  each_char(s, [&](utf8proc_int32_t cp, std::string_view bytes) {
    if (cp < 0) {
      out += bytes;
      return;
    }
    // Full mapping: U+0130 lower-cases to "i" followed by U+0307.
    if (cp == 0x0130) {
      out += "i\xCC\x87";
      return;
    }
    append_utf8(out, utf8proc_tolower(cp));
  });
  return out;
}

bool has_non_whitespace(std::string_view s) {
  bool found = false;
  each_char(s, [&](utf8proc_int32_t cp, std::string_view) {
    if (cp < 0 || !is_white_space(cp)) found = true;
  });
  return found;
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

}  // namespace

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
  std::string out;
  std::size_t sum = 0;
  bool stopped = false;
  text::each_char(s, [&](utf8proc_int32_t cp, std::string_view bytes) {
    if (stopped) return;
    std::size_t w = text::is_control(cp) ? 0 : (cp >= 0x20 && cp < 0x7F ? 1 : text::char_width(cp));
    if (sum + w > limit) {
      stopped = true;
      return;
    }
    sum += w;
    out += bytes;
  });
  return out + "...";
}

}  // namespace vesk
