// Putting a profile into effect: a change of the configuration that records the profile (a
// switch, an import, a new default model) together with the write of Claude Code's files for it.
// The write comes where the caller's rules put it, before the save of profiles.toml or after it,
// and always from the profile as the configuration being saved holds it: when the save meets
// another version of profiles.toml and the change is made again on that version, the profile is
// written again if it differs there from what was written. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/profile.h"
#include "core/stored_config.h"

namespace vesk {

// The caller's rules.
struct ProfileEffect {
  // The profile to put into effect, in the configuration the change made; none: nothing to write.
  std::function<const Profile*(const LoadedConfig&)> profile;
  // The writer of Claude Code's files for it (write_claude_settings, apply_subscription_mode).
  std::function<Result<void>(const Profile&)> write;
  // Reports a failed write and answers whether the change goes on to its save.
  std::function<bool(const Error&)> write_failed;
  // Reports a failed save. When Claude Code's files were given the profile before it, the error
  // says so: Claude Code uses the profile now, and profiles.toml does not record it.
  std::function<void(const Error&)> save_failed;
  // The write follows the save, whatever the save gave, instead of coming before it.
  bool after_save = false;
  // The profile the change is made for, by the name the caller's copy shows: when the version
  // the change is made on no longer holds it, a WARN says that nothing was changed.
  std::string name;
};

struct EffectOutcome {
  // The edit found something to change (in the last version of the file it was applied to).
  bool changed = false;
  // Claude Code's files hold the profile: its last write succeeded.
  bool written = false;
  // profiles.toml holds the change.
  bool saved = false;
};

// change_config with the edit, and the profile written by the rules of `effect`. A profile written
// before the save whose version at the rename no longer holds it is logged at WARN under
// `log_target`: Claude Code's settings hold it, profiles.toml does not record it. A profile gone
// before anything was written is logged too (warn_profile_gone).
EffectOutcome put_profile_in_effect(StoredConfig& copy, std::string_view log_target, const ConfigEdit& edit,
                                    const ProfileEffect& effect);

// Logs at WARN under `log_target` that a change made for the profile named `name` found it no
// longer in profiles.toml (another program removed it), and so changed nothing.
void warn_profile_gone(std::string_view log_target, std::string_view name);

}  // namespace vesk
