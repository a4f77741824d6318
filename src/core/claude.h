// Claude Code's two files: ~/.claude/settings.json (the provider settings a profile is written
// into) and ~/.claude.json (its state file, of which only the onboarding flag is touched).
// This module owns their paths, the JSON document rules both files are read and written by,
// the writers of settings.json, the read-only detections on it and the onboarding flag.
//
// JSON document rules: a file is read whole as UTF-8 and parsed as exactly one JSON value
// (objects keep their keys in byte order, a later duplicate key wins); it is written whole in
// pretty form (two-space indentation, keys in byte order, no trailing newline, only the quotation
// mark, the backslash and control characters escaped) through fs::atomic_write.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace vesk {

// ---- paths, each computed once per run ----

// ~/.claude/settings.json, or the home-directory error (nothing cached then).
[[nodiscard]] Result<std::filesystem::path> claude_settings_path();
// ~/.claude.json, or the home-directory error (nothing cached then).
[[nodiscard]] Result<std::filesystem::path> claude_json_path();

// ---- JSON document rules ----

// Deeper nesting than this is refused as a parse error, so that no recursive walk over a
// pathological document can exhaust a thread's stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Parses exactly one JSON value. The error is the parser's own detail (a cause, never logged).
[[nodiscard]] Result<nlohmann::json> parse_json_document(std::string_view text);

// Reads a JSON document: none when nothing is at the path ("no such file", also a dangling link).
// A status that cannot be read, a read failure or invalid UTF-8 is an error under read_context;
// a parse failure is an error under parse_context.
[[nodiscard]] Result<std::optional<nlohmann::json>> read_json_document(const std::filesystem::path& path,
                                                                      std::string_view read_context,
                                                                      std::string_view parse_context);

// The whole document in its written form. Fails only for a string that is not valid UTF-8.
[[nodiscard]] Result<std::string> render_json_document(const nlohmann::json& document);

}  // namespace vesk
