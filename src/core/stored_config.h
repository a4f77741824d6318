// A copy of the configuration that knows which version of profiles.toml it holds, and the one
// path through which every change of the configuration reaches that file.
//
// The tray and the management window each keep a copy, and other programs (an editor, a script,
// a dotfiles sync) may replace the file at any moment. A change made to a copy that is behind the
// file would write the old copy back and undo what the others wrote; so every change is applied
// to what the file holds, and its save replaces the file only while the file is still the version
// the change was made on, compared at the rename. When another version landed meanwhile, the
// change is made again on that one. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/fs.h"
#include "core/profile.h"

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
  // That version is one this copy loaded or wrote itself: a save over it has nothing to back up.
  bool file_loads = false;
  // How often the file replaced this copy since it was made: a holder of state that depends on
  // the list (a selection, an open dialog) compares it with the count it last saw.
  std::uint64_t reloads = 0;
};

// The identity of profiles.toml now; none when it is not there or its path is unknown.
[[nodiscard]] fs::Identity config_file_identity();

// load_config, with the version it read. The identity is taken before the read: a replacement in
// between is then seen as a change at the next look instead of passing for the version read.
[[nodiscard]] Result<StoredConfig> load_stored_config();

// Brings the copy up to profiles.toml: when the file is not the version the copy holds, logs
// "检测到 profiles.toml 变化，重新加载配置" under `log_target` (the side that reloads) and loads it.
// True when the copy was replaced. A file that cannot be loaded leaves the copy as it is.
bool follow_config_file(StoredConfig& copy, std::string_view log_target);

// What a change does to the configuration; it answers whether there is anything to save. A pure
// function of the configuration it is given: a change whose save finds another version of the
// file applies it again to that version.
using ConfigEdit = std::function<bool(LoadedConfig&)>;

// What a change writes beside profiles.toml before its save (Claude Code's files), from the
// configuration its edit made; called after every application of the edit. It answers whether
// the change goes on to its save.
using BeforeSave = std::function<bool(const LoadedConfig&)>;

// How many times a change is made before a file that changes at every round makes it give up.
inline constexpr int CHANGE_ROUNDS = 5;
// The error of a change whose every round met another version of the file at its rename.
inline constexpr const char* CONFIG_KEEPS_CHANGING = "profiles.toml 持续被其他程序修改，更改未保存";

// The one way a configuration changes: follow_config_file, then the edit, then, when the edit
// answers true, `before_save` and save_config over the version the edit was made on. When the
// file is another version at the rename, it is loaded and the edit (and `before_save`) applied
// again, at most CHANGE_ROUNDS times in all. Answers whether it saved. On success the copy is what
// the file holds and knows its new version; when the save fails (also with CONFIG_KEEPS_CHANGING)
// the change stays in the copy (the next change saves it along) and the file is as the others
// left it. A file that cannot be loaded is replaced by the changed copy, after the save has kept
// its bytes as profiles.toml.bak.
[[nodiscard]] Result<bool> change_config(StoredConfig& copy, std::string_view log_target, const ConfigEdit& edit,
                                         const BeforeSave& before_save = {});

}  // namespace vesk
