// Claude Code's two files: ~/.claude/settings.json (the provider settings a profile is written
// into) and ~/.claude.json (its state file, of which only the onboarding flag is touched).
// This module owns their paths, the JSON document rules both files are read and written by,
// the writers of settings.json, the read-only detections on it and the onboarding flag.
//
// JSON document rules: a file is read whole as UTF-8 and parsed as exactly one JSON value
// (objects keep their keys in byte order, a later duplicate key wins); it is written whole in
// pretty form (two-space indentation, keys in byte order, no trailing newline, only the quotation
// mark, the backslash and control characters escaped).
//
// Claude Code rewrites both files itself (and a person may edit them): every change of them is a
// change of a shared file (core/shared_file.h), made on a whole version and written only over that
// version, so that what another program wrote into them stays.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/fs.h"
#include "core/profile.h"
#include "core/shared_file.h"

namespace vesk {

// ---- paths, each computed once per run ----

// ~/.claude/settings.json, or the home-directory error (nothing cached then).
[[nodiscard]] Result<std::filesystem::path> claude_settings_path();
// ~/.claude.json, or the home-directory error (nothing cached then).
[[nodiscard]] Result<std::filesystem::path> claude_json_path();
// Forgets both, as reset_path_caches_for_testing does for the program's own paths (tests only).
void reset_claude_path_caches_for_testing();

// Both files as shared files, kept for the run; the home-directory error otherwise.
[[nodiscard]] Result<SharedFile*> claude_settings_file();
[[nodiscard]] Result<SharedFile*> claude_json_file();

// ---- JSON document rules ----

// Deeper nesting than this is refused as a parse error, so that no recursive walk over a
// pathological document can exhaust a thread's stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Parses exactly one JSON value. The error is the parser's own detail (a cause, never logged).
[[nodiscard]] Result<nlohmann::json> parse_json_document(std::string_view text);

// Reads a JSON document: none when nothing is at the path ("no such file", also a dangling link).
// A status that cannot be read, a read failure or invalid UTF-8 is an error "{read_context}:
// {what is wrong with which file}"; a parse failure is an error under parse_context.
[[nodiscard]] Result<std::optional<nlohmann::json>> read_json_document(const std::filesystem::path& path,
                                                                       std::string_view read_context,
                                                                       std::string_view parse_context);

// The whole document in its written form. Fails only for a string that is not valid UTF-8.
[[nodiscard]] Result<std::string> render_json_document(const nlohmann::json& document);

// What a change does to a JSON document: given the document (none: no file), the document to
// write, none when there is nothing to write, or an error (nothing is written). A pure function of
// the document: it is made again on a version that lands before its write.
using JsonEdit = std::function<Result<std::optional<nlohmann::json>>(std::optional<nlohmann::json> document)>;

// How a change of a JSON file reads it and what its write needs.
struct JsonChange {
  std::string_view read_context;
  std::string_view parse_context;
  // The file's directory is created (with any missing parent) when it is not there.
  bool create_directory = false;
};

// The one way Claude Code's files change (change_shared_file): the file's whole version read and
// parsed, `edit` made on it and its document written over that version; on a version that landed
// meanwhile, read again and the edit made again. Answers whether it wrote. A file that cannot be
// read or parsed is an error and is not written.
[[nodiscard]] Result<bool> change_json_file(SharedFile& file, const JsonChange& how, const JsonEdit& edit);

// ---- settings.json: reading and the writers ----
// Every writer reads the file fresh, edits the tree and writes it whole; nothing is written
// when the file could not be read or parsed. They log nothing on failure (callers do).

// The keys of "env" the program owns, in the order they are removed. ANTHROPIC_MODEL is only
// ever removed.
inline constexpr std::array<std::string_view, 8> MANAGED_ENV_KEYS{
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_AUTH_TOKEN",
    "ANTHROPIC_BASE_URL",
    "ANTHROPIC_MODEL",
    "ANTHROPIC_DEFAULT_SONNET_MODEL",
    "ANTHROPIC_DEFAULT_OPUS_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL",
    "CLAUDE_CODE_OAUTH_TOKEN",
};

inline constexpr const char* SETTINGS_READ_ERROR = "读取 settings.json 失败";
inline constexpr const char* SETTINGS_PARSE_ERROR = "解析 settings.json 失败";
inline constexpr const char* ENV_FORMAT_ERROR = "env 字段格式错误";

// The settings document; an empty object when nothing is at the path.
[[nodiscard]] Result<nlohmann::json> read_claude_settings();
// The "env" member (of any JSON type) of an object document, else null.
[[nodiscard]] const nlohmann::json* settings_env(const nlohmann::json& document);
[[nodiscard]] nlohmann::json* settings_env(nlohmann::json& document);
// Sets ANTHROPIC_DEFAULT_{SONNET,OPUS,HAIKU}_MODEL from the profile's non-empty model fields;
// absent or empty fields leave the key as it is. env must be an object.
void apply_model_overrides(nlohmann::json& env, const Profile& profile);

// The document as write_claude_settings edits it for the profile, in memory: the root model and
// the managed keys replaced by the profile's. Fails for a document that is neither an object nor
// null and for an "env" that is not an object.
[[nodiscard]] Result<nlohmann::json> settings_with_profile(nlohmann::json document, const Profile& profile);
// Makes the profile the one Claude Code uses (creates ~/.claude when missing).
[[nodiscard]] Result<void> write_claude_settings(const Profile& profile);
// Switches to a subscription profile: removes every managed key and the root model, keeps
// the profile's model overrides. ~/.claude is not created.
[[nodiscard]] Result<void> apply_subscription_mode(const Profile& profile);
// Removes the root model, the base URL and the model keys; credentials stay. Writes the
// document back also when nothing was removed. ~/.claude is not created.
[[nodiscard]] Result<void> clean_residual_settings();

// ---- detection in settings.json (read-only, any thread) ----

// What the settings configure, for importing settings no profile describes.
struct DetectedSettings {
  std::string credential;
  std::optional<std::string> base_url;
  std::optional<std::string> model;
  std::optional<std::string> anthropic_model;
  std::optional<std::string> sonnet_model;
  std::optional<std::string> opus_model;
  std::optional<std::string> haiku_model;
  AuthChannel auth_channel = AuthChannel::Custom;

  bool operator==(const DetectedSettings&) const = default;
};

// (key, model name) pairs left behind by a non-Anthropic provider.
using ResidualModels = std::vector<std::pair<std::string, std::string>>;

// The endpoint a profile writes as ANTHROPIC_BASE_URL (none: the key is not written).
[[nodiscard]] std::optional<std::string> effective_endpoint(const Profile& profile);

// The id of the first profile, in list order, that the settings describe. A file that cannot
// be located, read or parsed is one WARN line and none.
[[nodiscard]] std::optional<std::string> detect_active_profile_id(const std::vector<Profile>& profiles);
// None for a missing file or when no credential key holds a string.
[[nodiscard]] Result<std::optional<DetectedSettings>> detect_current_settings();
// The same reading of a document in memory.
[[nodiscard]] std::optional<DetectedSettings> settings_in_document(const nlohmann::json& document);
// Provider model names left in the settings while no base URL is set; none on any failure.
[[nodiscard]] std::optional<ResidualModels> detect_residual_models();
[[nodiscard]] bool is_third_party_model(std::string_view name);

// Modification times, following links; none on any failure, silently.
[[nodiscard]] fs::MTime settings_json_mtime();
[[nodiscard]] fs::MTime profiles_toml_mtime();

// ---- ~/.claude.json ----

inline constexpr const char* CLAUDE_JSON_READ_ERROR = "读取 ~/.claude.json 失败";
inline constexpr const char* CLAUDE_JSON_PARSE_ERROR = "解析 ~/.claude.json 失败";

// Sets "hasCompletedOnboarding" to true: true when the file was changed, false when the flag
// was already set (nothing written). Main thread only; logs nothing on failure.
[[nodiscard]] Result<bool> ensure_onboarding_completed();

}  // namespace vesk
