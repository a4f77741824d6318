/*
 * Turns login autostart on and off through the user's XDG autostart desktop entries, and removes
 * an old launch-agent file. Each query or change first takes a snapshot of the directory. The
 * snapshot reads every .desktop file, takes the program from its Exec value (string escapes first,
 * then quoting), and maps that program to the bundle it lies in. Enabling, disabling and checking
 * then look for the first entry whose bundle matches. Enabling writes a fresh entry under the
 * first free file name, with text that later snapshots map back to the same bundle. No state is
 * kept between calls.
 */
#include "core/autostart.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"

namespace vesk {
namespace {

// The whole marker is searched for, so a directory merely ending in ".app" counts as a bundle only
// when Contents/MacOS/ follows it.
constexpr std::string_view BUNDLE_MARKER = ".app/Contents/MacOS/";
// Context added to failures while the directory is located or listed; INSERT_ERROR covers creating
// the directory and writing the entry.
constexpr const char* LIST_ERROR = "无法获取登录项列表";
constexpr const char* INSERT_ERROR = "添加登录项失败";

// One autostart entry: its file and the bundle (or program) it stands for.
struct Entry {
  std::filesystem::path file;
  // Compared byte for byte with the bundle path a caller asks about; no normalisation is done on
  // either side.
  std::string resolved;
};

// The path an entry stands for: the bundle its Exec program lies in, else the program itself.
std::string resolved_path_of(const std::string& program) {
  // bundle_path_of fails for a program outside any bundle, and the program path as written is then
  // used instead.
  auto bundle = bundle_path_of(program);
  return bundle ? *bundle : program;
}

// The entries of the autostart directory in file-name order; none when the directory does not
// exist. Files that cannot be read or carry no Exec are left out.
Result<std::optional<std::vector<Entry>>> snapshot_entries() {
  VESK_TRY(const auto dir, autostart_dir());
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    // Only these two errors may mean there is nothing there; the probe must confirm Absent, so a
    // regular file at the path, or a failed probe, still fails with the iterator's message.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      // A missing directory has no entries; a file in its place is not a list either.
      auto presence = fs::probe(dir);
      // An empty optional (no directory) differs from an empty list; disable treats it as nothing
      // to remove.
      if (presence && *presence == fs::Presence::Absent) return std::optional<std::vector<Entry>>{};
    }
    return fail(Error(ec.message()));
  }
  std::vector<std::filesystem::path> files;
  // Advancing with an error code makes a read failure partway through fail the snapshot instead of
  // throwing.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(Error(ec.message()));
    const auto& p = it->path();
    if (p.extension() == ".desktop") files.push_back(p);
  }
  if (ec) return fail(Error(ec.message()));
  // Sorting fixes which entry counts as first. For example, "vesk-2.desktop" sorts before
  // "vesk.desktop" because '-' is less than '.'.
  std::sort(files.begin(), files.end());

  std::vector<Entry> entries;
  for (auto& file : files) {
    auto bytes = fs::read_file(file);
    // Unreadable files and files without an Exec are skipped silently, so they never match and are
    // never removed.
    if (!bytes) continue;
    auto program = desktop_entry_program(*bytes);
    if (!program) continue;
    entries.push_back(Entry{std::move(file), resolved_path_of(*program)});
  }
  return std::optional<std::vector<Entry>>(std::move(entries));
}

// A linear scan in file-name order; when several entries name one bundle, only the earliest is
// returned and the rest stay.
const Entry* first_matching(const std::vector<Entry>& entries, const std::string& bundle) {
  for (const auto& e : entries) {
    if (e.resolved == bundle) return &e;
  }
  return nullptr;
}

// Undoes the string-value escapes of a desktop entry (\s \n \t \r \\); any other escape is
// kept whole for the Exec quoting rules to read.
std::string unescape_string_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A lone backslash at the very end is kept as written.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char next = v[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      // Example: a '$' quoted by desktop_exec_quote is stored as two backslashes and '$'; this
      // step leaves one backslash and '$', and first_exec_argument then yields the bare '$'.
      case '\\': out += '\\'; break;
      default: out += '\\'; out += next;
    }
  }
  return out;
}

// The first argument of an Exec value (after the string escapes are undone).
std::optional<std::string> first_exec_argument(std::string_view exec) {
  // Leading spaces and tabs are skipped; a blank value has no program.
  std::size_t i = exec.find_first_not_of(" \t");
  if (i == std::string_view::npos) return std::nullopt;
  std::string arg;
  // Inside quotes, a backslash escapes only '"', '`', '$' and itself; any other backslash stays
  // literal.
  if (exec[i] == '"') {
    for (++i; i < exec.size(); ++i) {
      char c = exec[i];
      if (c == '"') break;
      if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        arg += exec[++i];
      } else {
        arg += c;
      }
    }
    // Reaching the end means no closing quote was found, so no partial program is returned.
    if (i >= exec.size()) return std::nullopt;  // no closing quote
  } else {
    // An unquoted argument runs to the first blank and gets no escape processing.
    std::size_t end = exec.find_first_of(" \t", i);
    arg = std::string(exec.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
  }
  std::string out;
  // Both forms collapse "%%" to "%", while a lone '%', as in a field code, is kept. Example:
  // "a%%b" becomes "a%b".
  for (std::size_t k = 0; k < arg.size(); ++k) {
    out += arg[k];
    if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
  }
  return out;
}

// The file enabling writes: vesk.desktop, or the first free vesk-{n}.desktop (n from 2) when
// something stands there already, so that another bundle's entry is kept beside this one.
std::filesystem::path free_entry_file(const std::filesystem::path& dir) {
  // Only a path whose status reports not found counts as free; a dangling link counts as taken.
  auto free = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::not_found;
  };
  std::filesystem::path file = dir / AUTOSTART_ENTRY_NAME;
  // Example: with vesk.desktop and vesk-2.desktop present, the result is vesk-3.desktop.
  for (int n = 2; !free(file); ++n) file = dir / fmt::format("vesk-{}.desktop", n);
  return file;
}

// Trims spaces and tabs only; a string made only of blanks gives an empty view.
std::string_view trim_blanks(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

Result<std::string> bundle_path_of(std::string_view executable) {
  // The first occurrence wins, so a bundle nested inside another is cut at the outer one.
  auto at = executable.find(BUNDLE_MARKER);
  if (at == std::string_view::npos) return fail(NOT_A_BUNDLE_ERROR);
  return std::string(executable.substr(0, at + 4));  // up to and including ".app"
}

Result<std::string> app_bundle_path() {
  // The path is turned into display text before it is cut.
  VESK_TRY(const auto exe, current_executable_path());
  return bundle_path_of(fs::display(exe));
}

Result<std::filesystem::path> autostart_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME is used; an unset, empty or relative value falls back to the
  // home directory.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "autostart";
  VESK_TRY(const auto home, home_dir());
  return home / ".config" / "autostart";
}

// Two layers apply: quoting inside Exec, then string-value escapes over the whole value. A
// backslash becomes two at the quote level, and each is doubled again, giving four in the file.
std::string desktop_exec_quote(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    switch (c) {
      // Quote-level escapes, each backslash doubled for the string-level escape rule.
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\': out += "\\\\\\\\"; break;
      case '%': out += "%%"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// The Exec program lies inside the bundle, so resolved_path_of maps it back to that bundle and
// later snapshots find this entry.
std::string autostart_entry_text(const std::string& bundle) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=vesk\n"
         "Exec=" +
         desktop_exec_quote(bundle + "/Contents/MacOS/vesk") + "\n";
}

std::optional<std::string> desktop_entry_program(std::string_view file_text) {
  bool in_main_group = false;
  std::size_t pos = 0;
  // "<=" lets a last line without a newline be read; pos is then set past the end to stop the
  // loop.
  while (pos <= file_text.size()) {
    std::size_t end = file_text.find('\n', pos);
    std::string_view line = file_text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? file_text.size() + 1 : end + 1;
    // Lines ending in CRLF are accepted.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Only an exact "[Desktop Entry]" header opens the main group; keys in every other group are
      // ignored.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    // The key is compared after trimming blanks, so localised or other keys are skipped. The first
    // Exec found decides the result even when no program can be taken from it.
    if (eq == std::string_view::npos || trim_blanks(line.substr(0, eq)) != "Exec") continue;
    return first_exec_argument(unescape_string_value(trim_blanks(line.substr(eq + 1))));
  }
  return std::nullopt;
}

void cleanup_legacy_launch_agent() {
  // Every failure here ends the call without error; a failed home lookup is not even logged.
  auto home = home_dir();
  if (!home) return;
  auto path = *home / "Library" / "LaunchAgents" / "vesk.plist";
  auto presence = fs::probe(path);
  // A failed probe does not stop the call: unlink is still attempted and its error is logged.
  if (presence && *presence == fs::Presence::Absent) return;
  if (::unlink(path.c_str()) != 0) {
    log::warn(log::target::autostart, "清理旧版 Launch Agent 失败: {}", fs::errno_text(errno));
    return;
  }
  log::info(log::target::autostart, "已清理旧版 Launch Agent: {}", fs::display(path));
}

bool is_autostart_enabled_for(const std::string& bundle) {
  auto entries = snapshot_entries();
  // A failed snapshot and a missing directory both read as disabled.
  if (!entries || !*entries) return false;
  return first_matching(**entries, bundle) != nullptr;
}

bool is_autostart_enabled() {
  auto bundle = app_bundle_path();
  // A program running outside a bundle reads as disabled.
  return bundle && is_autostart_enabled_for(*bundle);
}

Result<void> enable_autostart(const std::string& bundle) {
  VESK_TRY(const auto dir, with_context(autostart_dir(), LIST_ERROR));
  VESK_TRY(const auto entries, with_context(snapshot_entries(), LIST_ERROR));
  if (entries) {
    // Removing the old entry first can free vesk.desktop for the new one. A failed removal is
    // ignored: the old file stays, and the new entry takes the next free name.
    if (const Entry* old = first_matching(*entries, bundle)) {
      std::error_code ignored;
      std::filesystem::remove(old->file, ignored);
    }
  }
  // The directory is created because the snapshot may have found none.
  VESK_TRY_VOID(with_context(fs::create_directories(dir), INSERT_ERROR));
  VESK_TRY_VOID(with_context(fs::atomic_write(free_entry_file(dir), autostart_entry_text(bundle)), INSERT_ERROR));
  log::info(log::target::autostart, "已启用开机自启: {}", bundle);
  return {};
}

Result<void> disable_autostart(const std::string& bundle) {
  // No directory means there is nothing to disable.
  VESK_TRY(const auto entries, with_context(snapshot_entries(), LIST_ERROR));
  if (!entries) return {};
  const Entry* match = first_matching(*entries, bundle);
  // No matching entry counts as success.
  if (match == nullptr) return {};
  std::error_code ec;
  std::filesystem::remove(match->file, ec);
  if (ec) return fail(Error(ec.message()).context("移除登录项失败: " + ec.message()));
  log::info(log::target::autostart, "已禁用开机自启");
  return {};
}

}  // namespace vesk
