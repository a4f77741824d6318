// A copy of the configuration that knows which version of profiles.toml it holds, and the one
// path through which every change of the configuration reaches that file.
//
// The tray and the management window each keep a copy, and other programs (an editor, a script,
// a dotfiles sync, a shell redirect) may replace or rewrite the file at any moment. A change made
// to a copy that is behind the file would write the old copy back and undo what the others wrote;
// so every change is applied to what the file holds, and its save replaces the file only while the
// file is still the version the change was made on, compared at the rename. When another version
// landed meanwhile, the change is made again on that one.
//
// A version is read only once it is whole: a program that writes the file in place (truncates it,
// then writes it in parts) is waited for until it has closed it (fs::WriteWatch tells), and where
// the watch cannot tell, until the file has stood still for QUIET_INTERVAL. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/fs.h"
#include "core/profile.h"
#include "core/write_watch.h"

namespace vesk {

struct StoredConfig : LoadedConfig {
  StoredConfig() = default;
  // Without a version the copy stands for no file in particular: the first look finds
  // profiles.toml changed unless nothing is there, which is always safe (it only reads again).
  StoredConfig(LoadedConfig loaded, fs::Identity version = std::nullopt)
      : LoadedConfig(std::move(loaded)), file(version) {}

  // The version of profiles.toml this copy last read or wrote, or last found unreadable (so that
  // the same broken file is not read again and again); none when no file was there.
  fs::Identity file;
  // Where the watch of the file stood at that version: a change the watch saw since is a new
  // version even when the file's identity is the same (a rewrite that kept size and times).
  std::optional<fs::WatchMark> seen;
  // That version is one this copy loaded or wrote itself: a save over it has nothing to back up.
  bool file_loads = false;
  // How often the file replaced this copy since it was made: a holder of state that depends on
  // the list (a selection, an open dialog) compares it with the count it last saw.
  std::uint64_t reloads = 0;
};

// How long a change (or a load) waits for another program to finish writing profiles.toml.
inline constexpr std::chrono::milliseconds WHOLE_VERSION_WAIT{2000};
// Where the watch cannot tell whether a writer is done: how long a version must stand still.
inline constexpr std::chrono::milliseconds QUIET_INTERVAL{300};
// The error of a change (or a load) that met a file another program did not finish writing in
// WHOLE_VERSION_WAIT.
inline constexpr const char* CONFIG_BEING_WRITTEN = "profiles.toml 正在被其他程序写入，等待超时，更改未保存";

// Tests only: the wall clock that a version's status-change time is held against when it must
// have stood still (none: the system's).
void set_wall_clock_for_testing(std::function<std::chrono::system_clock::time_point()> now);

// The identity of profiles.toml now; none when it is not there or its path is unknown.
[[nodiscard]] fs::Identity config_file_identity();

// load_config of a whole version, with the version it read: waits for a writer (at most
// WHOLE_VERSION_WAIT, else CONFIG_BEING_WRITTEN), and reads again when the file changed during
// the read.
[[nodiscard]] Result<StoredConfig> load_stored_config();

// What following the file did to a copy.
enum class FileFollow : std::uint8_t {
  // The copy holds the file's version.
  Same,
  // The copy was replaced by the file's new version.
  Reloaded,
  // The new version does not load: the copy stays, and the version counts as seen.
  Unloadable,
  // Another program is still writing the file: the copy stays, and the next look tries again.
  Unfinished,
};

// Brings the copy up to profiles.toml without waiting: when the file is another version than the
// copy holds and whole, logs "检测到 profiles.toml 变化，重新加载配置" under `log_target` (the side
// that reloads) and loads it.
FileFollow follow_config_file(StoredConfig& copy, std::string_view log_target);

// What a change does to the configuration; it answers whether there is anything to save (false
// when it finds nothing to change). A pure function of the configuration it is given: a change
// whose save finds another version of the file applies it again to that version.
using ConfigEdit = std::function<bool(LoadedConfig&)>;

// What a change writes beside profiles.toml before its save (Claude Code's files), from the
// configuration its edit made; called after every application of the edit. It answers whether
// the change goes on to its save.
using BeforeSave = std::function<bool(const LoadedConfig&)>;

// How many times a change is made before a file that changes at every round makes it give up.
inline constexpr int CHANGE_ROUNDS = 5;
// The error of a change whose every round met another version of the file at its rename.
inline constexpr const char* CONFIG_KEEPS_CHANGING = "profiles.toml 持续被其他程序修改，更改未保存";

// The one way a configuration changes: the copy brought up to the file (waiting for a writer, as
// load_stored_config does), then the edit, then, when the edit answers true, `before_save` and
// save_config over the version the edit was made on. When the file is another version at the
// rename, it is loaded once whole and the edit (and `before_save`) applied again, at most
// CHANGE_ROUNDS times in all. Answers whether it saved. On success the copy is what the file
// holds and knows its new version. A file that is never whole in time fails with
// CONFIG_BEING_WRITTEN before the edit, or, at a later round, with the change left in the copy;
// CONFIG_KEEPS_CHANGING leaves it there too. The file is then as the others left it. A file that
// cannot be loaded is replaced by the changed copy, after the save has kept its bytes as
// profiles.toml.bak.
[[nodiscard]] Result<bool> change_config(StoredConfig& copy, std::string_view log_target, const ConfigEdit& edit,
                                         const BeforeSave& before_save = {});

}  // namespace vesk
