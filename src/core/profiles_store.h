// The profiles file: profiles.toml written whole at every save in its exact layout, read back
// strictly; profiles.json read only when profiles.toml does not exist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/fs.h"
#include "core/profile.h"
#include "core/shared_file.h"

namespace vesk {

// What the caller knows of the profiles.toml a save replaces. A file that does not load is kept
// beside it before it is replaced (profiles.toml.bak, or profiles.toml.bak-2... where an earlier
// backup holds other bytes), which takes reading and parsing it; a caller that has just loaded or
// written that very version knows it loads.
enum class Replacing : std::uint8_t { Unknown, Loadable };

[[nodiscard]] Result<void> save_config(const Config& config, Replacing replacing = Replacing::Unknown);
// save_config for a configuration made on one version of profiles.toml (`made_on`; none: on no
// file), read under `hold` (none where the kernel tells nothing of writers): the file is replaced
// only while it is still that version and no writer opened it, as the rename finds it
// (replace_version). When it was another version nothing was written, and nothing logged but the
// WARN line of a version kept beside the file.
[[nodiscard]] Result<fs::WrittenOver> save_config_over(const Config& config, const fs::Identity& made_on,
                                                       Replacing replacing, const fs::VersionHold* hold = nullptr);
[[nodiscard]] Result<LoadedConfig> load_config();
// load_config of profiles.toml as read through `fd`, a descriptor open on it: the very version
// held there.
[[nodiscard]] Result<LoadedConfig> load_config(int fd);

// profiles.toml as a shared file (its watch among it), made at its first use (at start-up) and
// kept for the run, made anew when the file's path changes; none when the path is unknown. Every
// save takes the watch's events before it writes and, once its write is in place, adopts its own
// rename: the file was whole then, and all that comes after it is in the events.
[[nodiscard]] SharedFile* profiles_toml_file();

// The exact text save_config writes.
[[nodiscard]] std::string render_profiles_toml(const Config& config);
// A value as a TOML string by the writer's quoting rules.
[[nodiscard]] std::string toml_string(std::string_view value);

// The readers, without files: the error is the reader's detail (a cause, never logged).
[[nodiscard]] Result<Config> parse_profiles_toml(std::string_view text);
[[nodiscard]] Result<Config> parse_profiles_json(std::string_view text);

}  // namespace vesk
