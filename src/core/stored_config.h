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
// A version is read only once it is whole: while a program holds the file open for writing (it
// truncates it, then writes it in parts, pausing as long as it likes), the kernel refuses a read
// lease on it (fs::ReadLease), and the version is waited for until that program has closed it.
// The lease is kept from the read through the save's rename: a writer that opens the file
// meanwhile breaks it, and the version it is about to write stays in place. Where no lease can be
// had, the watch of the file's directory (fs::WriteWatch) tells when a writer closed the file,
// and where it cannot tell either, a version is whole once it has stood still for QUIET_INTERVAL
// by this program's own clock. A file that was there and is gone is waited for the same way: it
// counts as gone once it has stayed away for QUIET_INTERVAL. Main thread only.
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
  // A copy that holds no version: the first look reads profiles.toml, whatever is there.
  StoredConfig() = default;
  // A copy of what `version` of the file gave; none: no file was there.
  StoredConfig(LoadedConfig loaded, fs::Identity version = std::nullopt)
      : LoadedConfig(std::move(loaded)), known(true), file(version) {}

  // The copy holds a version of profiles.toml (or its absence) that it read or wrote. False for a
  // copy made before any load and after a load that did not succeed: nothing is saved over a
  // version the program has not read.
  bool known = false;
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

// How long one change (or a load) waits in all for another program to finish writing
// profiles.toml, or for a file gone from its path to come back.
inline constexpr std::chrono::milliseconds WHOLE_VERSION_WAIT{2000};
// Where neither a lease nor the watch can tell whether a writer is done: how long a version must
// stand still; and how long a file must stay away to count as gone.
inline constexpr std::chrono::milliseconds QUIET_INTERVAL{300};
// The error of a change (or a load) that met a file another program did not finish writing in
// WHOLE_VERSION_WAIT.
inline constexpr const char* CONFIG_BEING_WRITTEN = "profiles.toml 正在被其他程序写入，等待超时，更改未保存";

// Tests only: the clock by which a version has stood still since this program first saw it (none:
// the system's steady clock).
void set_steady_clock_for_testing(std::function<std::chrono::steady_clock::time_point()> now);

// The identity of profiles.toml now; none when it is not there or its path is unknown.
[[nodiscard]] fs::Identity config_file_identity();

// load_config of a whole version, with the version it read: waits for a writer (at most
// WHOLE_VERSION_WAIT, else CONFIG_BEING_WRITTEN), and reads again when the file changed during
// the read. A failure holds no version: the caller's copy reads the file again at its next look.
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

// Brings the copy up to profiles.toml, waiting at most `wait` for a writer: when the file is
// another version than the copy holds and whole, logs "检测到 profiles.toml 变化，重新加载配置"
// under `log_target` (the side that reloads) and loads it.
FileFollow follow_config_file(StoredConfig& copy, std::string_view log_target,
                              std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// What a change does to the configuration; it answers whether there is anything to save (false
// when it finds nothing to change). A pure function of the configuration it is given: a change
// whose save finds another version of the file applies it again to that version, and a change
// that must wait for the file first tries it on a scratch copy of the configuration, to know
// whether there is anything to wait for.
using ConfigEdit = std::function<bool(LoadedConfig&)>;

// What a change writes beside profiles.toml before its save (Claude Code's files), from the
// configuration its edit made; called after every application of the edit. It answers whether
// the change goes on to its save.
using BeforeSave = std::function<bool(const LoadedConfig&)>;

// How many times a change is made before a file that changes at every round makes it give up.
inline constexpr int CHANGE_ROUNDS = 5;
// The error of a change whose every round met another version of the file at its rename.
inline constexpr const char* CONFIG_KEEPS_CHANGING = "profiles.toml 持续被其他程序修改，更改未保存";

// The one way a configuration changes: the copy brought up to the file (waiting for a writer),
// then the edit, then, when the edit answers true, `before_save` and save_config over the version
// the edit was made on, under the lease it was read under. When the file is another version at
// the rename (or a writer opened it meanwhile), it is loaded once whole and the edit (and
// `before_save`) applied again, at most CHANGE_ROUNDS times in all. All its waits together last
// at most WHOLE_VERSION_WAIT, and an edit that finds nothing to change in the copy waits for
// nothing. Answers whether it saved. On success the copy is what the file holds and knows its new
// version. A file that is never whole in time fails with CONFIG_BEING_WRITTEN before the edit,
// or, at a later round, with the change left in the copy; CONFIG_KEEPS_CHANGING leaves it there
// too. The file is then as the others left it. A file that cannot be loaded is replaced by the
// changed copy, after the save has kept its bytes beside it (profiles.toml.bak).
[[nodiscard]] Result<bool> change_config(StoredConfig& copy, std::string_view log_target, const ConfigEdit& edit,
                                         const BeforeSave& before_save = {});

}  // namespace vesk
