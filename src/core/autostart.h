// Starting the program at login. The login items are the XDG autostart entries of the user
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart); an entry stands for the application
// bundle its Exec program lies in, and the program's own entry is "vesk.desktop" (or
// "vesk-{n}.desktop" beside another bundle's "vesk.desktop"). The legacy launch-agent file of
// earlier versions is removed on request. Nothing is stored elsewhere: the directory is read
// anew by every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vesk {

inline constexpr const char* NOT_A_BUNDLE_ERROR = "不是 .app bundle 结构，无法设置开机自启";
// The file name of the entry that enabling writes when nothing stands there yet.
inline constexpr const char* AUTOSTART_ENTRY_NAME = "vesk.desktop";

// The running executable's path cut after the ".app" of its first ".app/Contents/MacOS/".
[[nodiscard]] Result<std::string> app_bundle_path();
// The same rule on a given executable path.
[[nodiscard]] Result<std::string> bundle_path_of(std::string_view executable);

// Removes ~/Library/LaunchAgents/vesk.plist when it exists; reports only in the log.
void cleanup_legacy_launch_agent();

// Whether an entry stands for the running bundle; every failure reads as false.
[[nodiscard]] bool is_autostart_enabled();
[[nodiscard]] bool is_autostart_enabled_for(const std::string& bundle);

// Removes the first entry that stands for the bundle and writes a new entry starting the
// program inside it: vesk.desktop, or the first free vesk-{n}.desktop (n from 2) when a file
// stands there still, so that another bundle's entry is never overwritten. Entries of other
// bundles are left alone.
[[nodiscard]] Result<void> enable_autostart(const std::string& bundle);
// Removes the first entry that stands for the bundle, and only that one; success when there is
// none.
[[nodiscard]] Result<void> disable_autostart(const std::string& bundle);

// The directory of the user's autostart entries.
[[nodiscard]] Result<std::filesystem::path> autostart_dir();
// The text of the entry that starts the program inside the bundle.
[[nodiscard]] std::string autostart_entry_text(const std::string& bundle);
// One argument of an Exec value, quoted by the desktop-entry rules (string escapes included),
// so that every character of it stands for itself.
[[nodiscard]] std::string desktop_exec_quote(std::string_view argument);
// The program of an entry's Exec value (the first argument, unquoted), from the whole file
// text; none when the file has no Exec in its "Desktop Entry" group.
[[nodiscard]] std::optional<std::string> desktop_entry_program(std::string_view file_text);

}  // namespace vesk
