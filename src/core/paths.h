// Where the program's files live: the home directory, the configuration directory and the
// profiles file, each computed once per run and cached.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace vesk {

inline constexpr const char* NO_HOME_ERROR = "无法获取用户主目录：HOME 环境变量未设置或无效";

// HOME when set and not empty, else the user database's entry for the real user id.
[[nodiscard]] Result<std::filesystem::path> home_dir();
// ~/.vesk when something exists there, else $XDG_CONFIG_HOME/vesk for an absolute, UTF-8
// XDG_CONFIG_HOME, else ~/.vesk.
[[nodiscard]] Result<std::filesystem::path> config_dir();
[[nodiscard]] Result<std::filesystem::path> profiles_toml_path();
[[nodiscard]] Result<std::filesystem::path> profiles_json_path();

// Forgets the cached home and configuration directories, so that the next lookup reads HOME and
// XDG_CONFIG_HOME again. For tests that point HOME somewhere else within one process; no other
// thread may be looking up a path meanwhile.
void reset_path_caches_for_testing();

// The configuration-directory rule applied to a given home (no cache, no log line); shared with
// the log directory, which must find the same place.
[[nodiscard]] std::filesystem::path choose_config_dir(const std::filesystem::path& home, bool log_choice);

}  // namespace vesk
