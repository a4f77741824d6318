#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>

#include "core/text.h"

namespace vesk::log {
namespace {

struct Installed {
  Filter filter;
  Sink sink;
};

// The one process-wide logger. Replaced states are kept alive, because another thread may still
// be writing through one; installs happen a handful of times per process at most.
std::atomic<const Installed*> g_installed{nullptr};

// A level name, or "off" (max stays none); false when the text names no level.
bool parse_level(std::string_view text, std::optional<Level>& max) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::pair<std::string_view, Level> names[] = {
      {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
      {"warn", Level::Warn},   {"error", Level::Error},
  };
  for (const auto& [name, level] : names) {
    if (lower == name) {
      max = level;
      return true;
    }
  }
  max.reset();
  return lower == "off";
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::none_of(t.begin(), t.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '=' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '"';
  });
}

std::optional<Directive> parse_directive(std::string_view piece) {
  std::optional<Level> max;
  auto eq = piece.find('=');
  if (eq == std::string_view::npos) {
    if (parse_level(piece, max)) return Directive{"", max};
    if (valid_target(piece)) return Directive{std::string(piece), Level::Trace};
    return std::nullopt;
  }
  auto target = piece.substr(0, eq);
  if (!parse_level(piece.substr(eq + 1), max) || !valid_target(target)) return std::nullopt;
  return Directive{std::string(target), max};
}

// A character that a reader may take for the end of a line: C0 controls and DEL, C1 controls
// (U+0085 among them) and the line and paragraph separators U+2028 and U+2029.
struct LineBreaking {
  std::size_t length = 0;  // in bytes of UTF-8; 0: the character at text[i] is none of them
  unsigned code = 0;
};

LineBreaking line_breaking_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x20 || c == 0x7F) return {1, c};
  if (c == 0xC2 && i + 1 < text.size() && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) return {2, byte(i + 1)};
  if (c == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
    return {3, 0x2000u + 0x28u + (byte(i + 2) - 0xA8u)};
  }
  return {};
}

// Appends the escape of the character at text[i] that line_breaking_at names ("\t", "\n",
// "\r", "\0", else "\u{hex}") and returns its length; appends nothing and returns 0 for any
// other character.
std::size_t append_control_escape(std::string& out, std::string_view text, std::size_t i) {
  const LineBreaking found = line_breaking_at(text, i);
  if (found.length == 0) return 0;
  switch (found.code) {
    case '\0': out += "\\0"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    default: out += fmt::format("\\u{{{:x}}}", found.code);
  }
  return found.length;
}

// The text with each character line_breaking_at names written as its escape; the text itself
// when it has none.
std::string without_controls(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && line_breaking_at(text, i).length == 0) ++i;
  if (i == text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  while (i < text.size()) {
    if (const std::size_t n = append_control_escape(out, text, i)) i += n;
    else out += text[i++];
  }
  return out;
}

}  // namespace

Filter::Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {
  for (const auto& d : directives_) {
    if (d.max_level && (!most_verbose_ || *d.max_level < *most_verbose_)) most_verbose_ = d.max_level;
  }
}

Filter Filter::info() { return Filter({Directive{"", Level::Info}}); }

std::optional<Filter> Filter::parse(std::string_view text) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!piece.empty()) {
      auto d = parse_directive(piece);
      if (!d) return std::nullopt;
      directives.push_back(std::move(*d));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return Filter(std::move(directives));
}

Filter Filter::from_env_value(const std::optional<std::string>& value) {
  if (!value || !text::is_valid_utf8(*value)) return info();
  if (value->empty()) return Filter();
  if (auto parsed = parse(*value)) return *parsed;
  return info();
}

bool Filter::enabled(Level level, std::string_view target) const {
  if (!may_enable(level)) return false;
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!target.starts_with(d.target)) continue;
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  return best && best->max_level && level >= *best->max_level;
}

void install(Filter filter, Sink sink) {
  g_installed.store(new Installed{std::move(filter), std::move(sink)}, std::memory_order_release);
}

void uninstall() { g_installed.store(nullptr, std::memory_order_release); }

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "ERROR";
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
  using namespace std::chrono;
  auto since_epoch = when.time_since_epoch();
  auto secs = floor<seconds>(since_epoch);
  auto micros = duration_cast<microseconds>(since_epoch - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  std::string stamp;
  if (gmtime_r(&t, &tm) != nullptr && tm.tm_year + 1900 >= 0 && tm.tm_year + 1900 <= 9999) {
    stamp = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  } else {
    stamp = "<unknown time>";
  }
  return fmt::format("{} {} {}: {}\n", stamp, level_text(level), without_controls(target), without_controls(message));
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = append_control_escape(out, text, i)) {
      i += n;
      continue;
    }
    const char c = text[i++];
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  out += '"';
  return out;
}

bool enabled(Level level, std::string_view target) {
  const Installed* s = g_installed.load(std::memory_order_acquire);
  return s != nullptr && s->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  const Installed* s = g_installed.load(std::memory_order_acquire);
  if (s == nullptr || !s->sink) return;
  s->sink(format_line(std::chrono::system_clock::now(), level, target, message));
}

}  // namespace vesk::log
