// The writers of ~/.claude/settings.json: a profile, the subscription switch and the cleaning of
// leftover endpoint and model settings.
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "core/claude.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/providers.h"

namespace vesk {
namespace {

using nlohmann::json;
namespace T = log::target;

constexpr const char* NOT_AN_OBJECT_ERROR = "settings.json 顶层不是 JSON 对象";

constexpr std::string_view SONNET_KEY = "ANTHROPIC_DEFAULT_SONNET_MODEL";
constexpr std::string_view OPUS_KEY = "ANTHROPIC_DEFAULT_OPUS_MODEL";
constexpr std::string_view HAIKU_KEY = "ANTHROPIC_DEFAULT_HAIKU_MODEL";

// The keys clean_residual_settings removes from "env", in order.
constexpr std::array<std::string_view, 5> RESIDUAL_ENV_KEYS{
    "ANTHROPIC_MODEL", "ANTHROPIC_BASE_URL", SONNET_KEY, OPUS_KEY, HAIKU_KEY,
};

// Overwrites any existing value, of any JSON type.
void set_string(json& object, std::string_view key, std::string_view value) {
  object[std::string(key)] = std::string(value);
}

// Erasing an absent key does nothing.
void erase_key(json& object, std::string_view key) { object.erase(std::string(key)); }

// Null becomes an empty object; any other value that is not an object is refused.
Result<void> require_object(json& document) {
  // A file holding just null is treated as an empty settings document.
  if (document.is_null()) document = json::object();
  if (!document.is_object()) return fail(NOT_AN_OBJECT_ERROR);
  return {};
}

// A no-op for a non-object, so it may run before require_object refuses that document.
void remove_root_model(json& document) {
  if (document.is_object()) document.erase("model");
}

// ANTHROPIC_MODEL is removed here on every write, and set_channel_keys never sets it again.
void remove_managed_keys(json& env) {
  for (auto key : MANAGED_ENV_KEYS) erase_key(env, key);
}

// The table's model value: the field when present (even empty), else the provider's default.
std::string_view field_or(const std::optional<std::string>& field, std::string_view fallback) {
  // A field that is present but empty is written as "" rather than replaced by the default.
  // apply_model_overrides does the opposite and skips empty fields.
  return field ? std::string_view(*field) : fallback;
}

void set_if_present(json& env, std::string_view key, const std::optional<std::string>& field) {
  if (field) set_string(env, key, *field);
}

// Runs after remove_managed_keys, so any managed key the channel does not set ends up absent.
void set_channel_keys(json& env, const Profile& p) {
  switch (p.auth_channel) {
    case AuthChannel::AnthropicKey:
      set_string(env, "ANTHROPIC_API_KEY", p.credential);
      apply_model_overrides(env, p);
      break;
    case AuthChannel::AnthropicSubscription: apply_model_overrides(env, p); break;
    case AuthChannel::AnthropicManualOAuth:
      set_string(env, "CLAUDE_CODE_OAUTH_TOKEN", p.credential);
      apply_model_overrides(env, p);
      break;
    case AuthChannel::Minimax:
      set_string(env, "ANTHROPIC_AUTH_TOKEN", p.credential);
      // The dereference relies on effective_endpoint always giving a value for Minimax and Glm.
      set_string(env, "ANTHROPIC_BASE_URL", *effective_endpoint(p));
      set_string(env, SONNET_KEY, field_or(p.sonnet_model, MINIMAX_DEFAULT_MODEL));
      set_string(env, OPUS_KEY, field_or(p.opus_model, MINIMAX_DEFAULT_MODEL));
      set_string(env, HAIKU_KEY, field_or(p.haiku_model, MINIMAX_DEFAULT_MODEL));
      break;
    case AuthChannel::Glm:
      set_string(env, "ANTHROPIC_AUTH_TOKEN", p.credential);
      set_string(env, "ANTHROPIC_BASE_URL", *effective_endpoint(p));
      set_string(env, SONNET_KEY, field_or(p.sonnet_model, GLM_DEFAULT_MODEL));
      set_string(env, OPUS_KEY, field_or(p.opus_model, GLM_DEFAULT_MODEL));
      set_string(env, HAIKU_KEY, field_or(p.haiku_model, GLM_DEFAULT_HAIKU_MODEL));
      break;
    // A Custom profile without base_url writes no base key. This is the absent base that matches
    // expects for such a profile.
    case AuthChannel::Custom:
      set_string(env, "ANTHROPIC_AUTH_TOKEN", p.credential);
      set_if_present(env, "ANTHROPIC_BASE_URL", effective_endpoint(p));
      set_if_present(env, SONNET_KEY, p.sonnet_model);
      set_if_present(env, OPUS_KEY, p.opus_model);
      set_if_present(env, HAIKU_KEY, p.haiku_model);
      break;
  }
}

// A change of settings.json: `edit` made on the document (an empty object for no file) of the
// file's whole version, and written over that version.
Result<void> change_settings(const std::function<Result<json>(json)>& edit, bool create_directory) {
  // A home-directory error is returned before any read is tried.
  VESK_TRY(SharedFile* const file, claude_settings_file());
  const JsonChange how{
      .read_context = SETTINGS_READ_ERROR, .parse_context = SETTINGS_PARSE_ERROR, .create_directory = create_directory};
  VESK_TRY_VOID(change_json_file(*file, how, [&](std::optional<json> document) -> Result<std::optional<json>> {
    // With no file the edit starts from an empty object. The edit always returns a document, so
    // every successful change is written, even when nothing in it changed.
    VESK_TRY(json changed, edit(document ? std::move(*document) : json::object()));
    return std::optional<json>(std::move(changed));
  }));
  return {};
}

}  // namespace

// Minimax falls back to the CN endpoint when base_url is absent, and Glm ignores base_url. The
// Anthropic channels give none, so no base key is written for them.
std::optional<std::string> effective_endpoint(const Profile& profile) {
  switch (profile.auth_channel) {
    case AuthChannel::Minimax: return profile.base_url ? *profile.base_url : std::string(MINIMAX_CN_ENDPOINT);
    case AuthChannel::Glm: return std::string(GLM_ENDPOINT);
    case AuthChannel::Custom: return profile.base_url;
    case AuthChannel::AnthropicKey:
    case AuthChannel::AnthropicSubscription:
    case AuthChannel::AnthropicManualOAuth: break;
  }
  return std::nullopt;
}

// A missing file gives an empty object; path, read and parse errors are passed to the caller.
Result<json> read_claude_settings() {
  VESK_TRY(const auto path, claude_settings_path());
  VESK_TRY(auto document, read_json_document(path, SETTINGS_READ_ERROR, SETTINGS_PARSE_ERROR));
  if (!document) return json::object();
  return std::move(*document);
}

// The member is returned whatever its type; callers must check is_object themselves.
const json* settings_env(const json& document) {
  if (!document.is_object()) return nullptr;
  auto it = document.find("env");
  return it == document.end() ? nullptr : &*it;
}

json* settings_env(json& document) {
  if (!document.is_object()) return nullptr;
  auto it = document.find("env");
  return it == document.end() ? nullptr : &*it;
}

// An absent or empty field leaves its key as it is; field_or in set_channel_keys instead writes an
// empty field.
void apply_model_overrides(json& env, const Profile& profile) {
  const std::pair<const std::optional<std::string>*, std::string_view> pairs[] = {
      {&profile.sonnet_model, SONNET_KEY},
      {&profile.opus_model, OPUS_KEY},
      {&profile.haiku_model, HAIKU_KEY},
  };
  for (const auto& [field, key] : pairs) {
    if (*field && !(*field)->empty()) set_string(env, key, **field);
  }
}

// Order: root model removed, managed keys removed, channel keys set, then root model set only from
// a non-empty default_model. Example: {"model":"x","env":{"ANTHROPIC_API_KEY":"a","FOO":"b"}} with
// a Glm profile keeps FOO, drops model and the API key, and sets the auth token, the base URL and
// all three model keys.
Result<json> settings_with_profile(json document, const Profile& profile) {
  remove_root_model(document);
  VESK_TRY_VOID(require_object(document));
  // Tested with contains before operator[], so an existing "env" of the wrong type is refused
  // below instead of being overwritten.
  if (!document.contains("env")) document["env"] = json::object();
  json& env = document["env"];
  // The whole change fails and the file stays as it was.
  if (!env.is_object()) return fail(ENV_FORMAT_ERROR);
  remove_managed_keys(env);
  set_channel_keys(env, profile);
  if (profile.default_model && !profile.default_model->empty()) document["model"] = *profile.default_model;
  return document;
}

// The directory flag is true here, so ~/.claude is created for a first write.
Result<void> write_claude_settings(const Profile& profile) {
  log::info(T::claude, "写入 Claude 配置: {} ({})", profile.name, auth_channel_label(profile.auth_channel));
  VESK_TRY_VOID(
      change_settings([&](json document) { return settings_with_profile(std::move(document), profile); }, true));
  if (profile.auth_channel == AuthChannel::AnthropicSubscription) log::info(T::claude, "订阅模式：清理第三方配置");
  VESK_TRY(const auto path, claude_settings_path());
  log::info(T::claude, "Claude 配置已写入: {}", log::quoted(fs::display(path)));
  return {};
}

// Unlike settings_with_profile, a non-object "env" is tolerated: it is left as it is and the
// switch still succeeds.
Result<void> apply_subscription_mode(const Profile& profile) {
  const auto edit = [&](json doc) -> Result<json> {
    remove_root_model(doc);
    VESK_TRY_VOID(require_object(doc));
    if (!doc.contains("env")) doc["env"] = json::object();
    // An "env" that is not an object is left as it is: the switch still succeeds.
    if (json& env = doc["env"]; env.is_object()) {
      remove_managed_keys(env);
      apply_model_overrides(env, profile);
    }
    return doc;
  };
  VESK_TRY_VOID(change_settings(edit, false));
  log::info(T::claude, "已切换到订阅模式，清理 vesk 管理的配置字段");
  return {};
}

// Credentials stay. A document that is not an object passes through unchanged and is written back
// as it was.
Result<void> clean_residual_settings() {
  VESK_TRY_VOID(change_settings(
      [](json doc) -> Result<json> {
        remove_root_model(doc);
        if (json* env = settings_env(doc); env != nullptr && env->is_object()) {
          for (auto key : RESIDUAL_ENV_KEYS) erase_key(*env, key);
        }
        return doc;
      },
      false));
  log::info(T::claude, "已清理 settings.json 残留配置");
  return {};
}

}  // namespace vesk
