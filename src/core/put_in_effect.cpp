#include "core/put_in_effect.h"

#include <optional>

#include <fmt/format.h>

#include "core/log.h"

namespace vesk {
namespace {

// The error of a save refused after Claude Code's files were given the profile: it says that
// Claude Code uses the profile now, and that profiles.toml does not record it.
Error switched_but_not_recorded(const Error& e, std::string_view name) {
  const std::string switched = fmt::format("Claude Code 已改用档案「{}」", name);
  if (e.message() == CONFIG_BEING_WRITTEN) {
    return e.context(
        fmt::format("profiles.toml 正在被其他程序写入，等待超时：{}，profiles.toml 保留了其他程序的版本，"
                    "未记录这次切换",
                    switched));
  }
  if (e.message() == CONFIG_KEEPS_CHANGING) {
    return e.context(fmt::format(
        "profiles.toml 持续被其他程序修改：{}，profiles.toml 保留了其他程序的版本，未记录这次切换", switched));
  }
  return e.context(fmt::format("{}，但 profiles.toml 未能记录这次切换: {}", switched, e.message()));
}

}  // namespace

EffectOutcome put_profile_in_effect(StoredConfig& copy, std::string_view log_target, const ConfigEdit& edit,
                                    const ProfileEffect& effect) {
  EffectOutcome out;
  // What Claude Code's files were last given; a failed write gives nothing.
  std::optional<Profile> given;
  auto write = [&](const LoadedConfig& config) {
    const Profile* profile = effect.profile(config);
    if (profile == nullptr || (given && *given == *profile)) return true;
    given.reset();
    auto done = effect.write(*profile);
    out.written = done.has_value();
    if (!done) return effect.write_failed(done.error());
    given = *profile;
    return true;
  };
  // Whether the edit was made on the copy, at least once.
  bool edited = false;
  const ConfigEdit recorded = [&](LoadedConfig& config) {
    const bool changes = edit(config);
    // change_config may try the edit on a scratch configuration first (to know whether there is
    // anything to wait for): only what it made of the copy counts.
    if (&config == static_cast<LoadedConfig*>(&copy)) {
      edited = true;
      out.changed = changes;
    }
    return changes;
  };
  auto saved = change_config(copy, log_target, recorded, effect.after_save ? BeforeSave() : BeforeSave(write));
  // A save refused after the write never says that nothing changed: Claude Code uses the profile.
  if (!saved)
    effect.save_failed(!effect.after_save && given ? switched_but_not_recorded(saved.error(), given->name)
                                                   : saved.error());
  out.saved = saved && *saved;
  if (effect.after_save && out.changed) write(copy);
  // Written before the save, made on one version of profiles.toml; the version that landed at the
  // rename no longer has the profile, so nothing records it.
  if (!effect.after_save && given && !out.changed) {
    log::warn(log_target,
              "档案「{}」已不在 profiles.toml 中：Claude Code 的配置已写入该档案，但 profiles.toml 未记录这次切换",
              given->name);
  } else if (edited && !out.changed && !given) {
    warn_profile_gone(log_target, effect.name);
  }
  return out;
}

void warn_profile_gone(std::string_view log_target, std::string_view name) {
  log::warn(log_target, "档案「{}」已不在 profiles.toml 中，未做任何更改", name);
}

}  // namespace vesk
