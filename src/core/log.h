// The program's levelled logging facade: levels, targets, the filter and the line layout.
// Every module logs through it; the process-wide sink is installed once by the entry sequence
// (or by a test that captures lines).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vesk::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// The targets the program's lines carry, one per module.
namespace target {
inline constexpr std::string_view app = "vesk";
inline constexpr std::string_view ui = "tarn::ui";
inline constexpr std::string_view native_tray = "tarn::ui::native_tray";
inline constexpr std::string_view manage = "tarn::ui::manage";
inline constexpr std::string_view manage_list = "tarn::ui::manage::list";
inline constexpr std::string_view manage_detail = "tarn::ui::manage::detail";
inline constexpr std::string_view manage_form = "tarn::ui::manage::form";
inline constexpr std::string_view manage_dialogs = "tarn::ui::manage::dialogs";
inline constexpr std::string_view manage_components = "tarn::ui::manage::components";
inline constexpr std::string_view platform = "tarn::platform::macos";
inline constexpr std::string_view config = "tarn::core::config";
inline constexpr std::string_view claude = "tarn::core::claude";
inline constexpr std::string_view doctor = "tarn::core::doctor";
inline constexpr std::string_view updater = "tarn::core::updater";
inline constexpr std::string_view autostart = "tarn::core::autostart::macos";
}  // namespace target

// One directive of the filter: an optional target prefix and the most verbose level it enables
// (none: "off").
struct Directive {
  std::string target;              // empty: every target
  std::optional<Level> max_level;  // none: off
};

class Filter {
 public:
  Filter() = default;  // no directive: enables nothing
  explicit Filter(std::vector<Directive> directives);

  // "info": INFO, WARN and ERROR of every target.
  static Filter info();
  // The filter of a log-filter variable's value: absent or not UTF-8 gives "info", empty gives
  // nothing, any directive that does not parse gives "info".
  static Filter from_env_value(const std::optional<std::string>& value);
  // Parses a comma-separated list; none when one piece does not parse.
  static std::optional<Filter> parse(std::string_view text);

  [[nodiscard]] bool enabled(Level level, std::string_view target) const;
  // Cheapest check: false means no target enables this level.
  [[nodiscard]] bool may_enable(Level level) const { return most_verbose_.has_value() && level >= *most_verbose_; }

 private:
  std::vector<Directive> directives_;
  std::optional<Level> most_verbose_;
};

// The name of the environment variable that holds the filter.
inline constexpr const char* FILTER_ENV = "VESK_LOG";

// Where finished lines go: called once per line with the whole line, from any thread.
using Sink = std::function<void(std::string_view line)>;

// Installs the process-wide filter and sink. Meant for the entry sequence and for tests; lines
// logged before the first install are dropped.
void install(Filter filter, Sink sink);
// Removes the sink; later lines are dropped.
void uninstall();

// The line layout: "{time} {level:>5} {target}: {message}\n". One record is one line: control
// characters of the target and the message (C0, DEL and C1, a line feed among them) are written
// as the escapes of `quoted` ("\t", "\n", "\r", "\0", else "\u{hex}" of the code point), so no
// text a caller passes can end the line or start a forged one. A text without control characters
// is written byte for byte.
[[nodiscard]] std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                                      std::string_view message);
[[nodiscard]] std::string_view level_text(Level level);
// A text as a line shows a path or a value: in double quotes, with quotation marks, backslashes
// and control characters escaped, so that one value can never look like two or end the line.
[[nodiscard]] std::string quoted(std::string_view text);

[[nodiscard]] bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void trace(std::string_view t, fmt::format_string<Args...> f, Args&&... a) {
  emit(Level::Trace, t, f, std::forward<Args>(a)...);
}
template <class... Args>
void debug(std::string_view t, fmt::format_string<Args...> f, Args&&... a) {
  emit(Level::Debug, t, f, std::forward<Args>(a)...);
}
template <class... Args>
void info(std::string_view t, fmt::format_string<Args...> f, Args&&... a) {
  emit(Level::Info, t, f, std::forward<Args>(a)...);
}
template <class... Args>
void warn(std::string_view t, fmt::format_string<Args...> f, Args&&... a) {
  emit(Level::Warn, t, f, std::forward<Args>(a)...);
}
template <class... Args>
void error(std::string_view t, fmt::format_string<Args...> f, Args&&... a) {
  emit(Level::Error, t, f, std::forward<Args>(a)...);
}

}  // namespace vesk::log
