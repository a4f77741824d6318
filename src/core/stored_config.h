// A copy of the configuration that knows which version of profiles.toml it holds, and the one
// path through which every change of the configuration reaches that file.
//
// The tray and the management window each keep a copy, and other programs (an editor, a script,
// a dotfiles sync, a shell redirect) may replace or rewrite the file at any moment. profiles.toml
// is a shared file (core/shared_file.h): every change is applied to what the file holds, once it
// is whole, and its save replaces the file only while the file is still the version the change
// was made on. Main thread only.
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
#include "core/shared_file.h"

namespace vesk {

struct StoredConfig : LoadedConfig {
  // A copy that holds no version: the first look reads profiles.toml, whatever is there.
  StoredConfig() = default;
  // A copy of what `version` of the file gave; none: no file was there.
  StoredConfig(LoadedConfig loaded, fs::Identity version = std::nullopt)
      : LoadedConfig(std::move(loaded)), held{.known = true, .file = version, .seen = std::nullopt} {}

  // The version of profiles.toml this copy holds (see HeldVersion).
  HeldVersion held;
  // That version is one this copy loaded or wrote itself: a save over it has nothing to back up.
  bool file_loads = false;
  // How often the file replaced this copy since it was made: a holder of state that depends on
  // the list (a selection, an open dialog) compares it with the count it last saw.
  std::uint64_t reloads = 0;
};

// The errors of a change (or a load) of profiles.toml that met a file another program did not
// finish writing in WHOLE_VERSION_WAIT, and whose every round met another version at its rename.
inline constexpr const char* CONFIG_BEING_WRITTEN = "profiles.toml 正在被其他程序写入，等待超时，更改未保存";
inline constexpr const char* CONFIG_KEEPS_CHANGING = "profiles.toml 持续被其他程序修改，更改未保存";

// The identity of profiles.toml now; none when it is not there or its path is unknown.
[[nodiscard]] fs::Identity config_file_identity();

// load_config of a whole version, with the version it read: waits for a writer (at most
// WHOLE_VERSION_WAIT, else CONFIG_BEING_WRITTEN), and reads again when the file changed during
// the read. A failure holds no version: the caller's copy reads the file again at its next look.
[[nodiscard]] Result<StoredConfig> load_stored_config();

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

// The one way a configuration changes: the copy brought up to the file (waiting for a writer),
// then the edit, then, when the edit answers true, `before_save` and save_config over the version
// the edit was made on, under the hold it was read under (a lease is let go while `before_save`
// writes Claude Code's files, and the version held again for the save). When the file is another version at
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
