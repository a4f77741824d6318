// File-system primitives shared by every store: telling "absent" from "unreadable", reading a
// whole UTF-8 file, the atomic replacement of a file, and modification times.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vesk::fs {

using Path = std::filesystem::path;
using MTime = std::optional<std::filesystem::file_time_type>;

enum class Presence { Absent, Present };

// Follows symbolic links. Only "no such file" (and "not a directory" on the way) count as
// absent; a dangling link is absent too. Any other failure of the status is an error.
[[nodiscard]] Result<Presence> probe(const Path& path);

// Reads the whole file as bytes.
[[nodiscard]] Result<std::string> read_file(const Path& path);
// Reads the whole file; fails when it cannot be read or is not valid UTF-8.
[[nodiscard]] Result<std::string> read_text_file(const Path& path);

// Replaces a whole file in one step: a sibling "<stem>.tmp" created with mode 0600, written,
// renamed over the target. Nothing is flushed to the device.
[[nodiscard]] Result<void> atomic_write(const Path& target, std::string_view bytes);
// The sibling temporary path atomic_write uses: the extension replaced by "tmp".
[[nodiscard]] Path temporary_path_for(const Path& target);

// Creates the directory and its missing parents with default permissions.
[[nodiscard]] Result<void> create_directories(const Path& path);

// Modification time, following links; none on any failure.
[[nodiscard]] MTime modification_time(const Path& path);

// A path as text for logs and messages: invalid UTF-8 replaced.
[[nodiscard]] std::string display(const Path& path);
// The error text of an errno value.
[[nodiscard]] std::string errno_text(int err);

}  // namespace vesk::fs
