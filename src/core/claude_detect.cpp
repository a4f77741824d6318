// Read-only detections on ~/.claude/settings.json: the profile in effect, the settings as a
// whole, leftover provider model names, and the modification-time probes.
#include "core/claude.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/providers.h"
#include "core/text.h"

namespace vesk {
namespace {

using nlohmann::json;
namespace T = log::target;

// None means no credential key held a string; each other value names the key that won in
// CREDENTIAL_KEYS order.
enum class CredentialKind { None, ApiKey, OAuthToken, AuthToken };

// The credential keys in the order that decides which one counts.
constexpr std::pair<std::string_view, CredentialKind> CREDENTIAL_KEYS[] = {
    {"ANTHROPIC_API_KEY", CredentialKind::ApiKey},
    {"CLAUDE_CODE_OAUTH_TOKEN", CredentialKind::OAuthToken},
    {"ANTHROPIC_AUTH_TOKEN", CredentialKind::AuthToken},
};

// What "env" says about the connection. Only string values count.
struct EnvReading {
  // kind stays None and credential stays empty when no credential key holds a string; base is
  // filled independently of the credential.
  CredentialKind kind = CredentialKind::None;
  std::string credential;
  std::optional<std::string> base;
};

// A present value that is not a string, such as the number 42, counts as absent just like a
// missing key; a non-object yields none, so callers may pass any JSON value.
std::optional<std::string> string_member(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The "env" object of the document, or null when it is missing or not an object.
const json* env_object(const json& document) {
  // settings_env returns "env" of any JSON type; this narrows it to an object so read_env and
  // string_member only ever see an object or null.
  const json* env = settings_env(document);
  return env != nullptr && env->is_object() ? env : nullptr;
}

// The first key in CREDENTIAL_KEYS order that holds a string wins. For example, an env with both
// ANTHROPIC_AUTH_TOKEN and ANTHROPIC_API_KEY as strings reads as ApiKey with the API key's value.
// A null env gives the default reading.
EnvReading read_env(const json* env) {
  EnvReading r;
  if (env == nullptr) return r;
  for (const auto& [key, kind] : CREDENTIAL_KEYS) {
    if (auto value = string_member(*env, key)) {
      r.kind = kind;
      r.credential = std::move(*value);
      break;
    }
  }
  // The base is read whatever the credential kind, so an API key together with a base URL fails
  // every Anthropic case in matches.
  r.base = string_member(*env, "ANTHROPIC_BASE_URL");
  return r;
}

// Compares a profile with what the settings say, channel by channel; the credential must match
// exactly, and so must the presence or absence of a base URL.
bool matches(const Profile& p, const EnvReading& env) {
  switch (p.auth_channel) {
    // Subscription means no credential key and no base at all; any stray base URL rules it out.
    case AuthChannel::AnthropicSubscription: return env.kind == CredentialKind::None && !env.base;
    case AuthChannel::AnthropicKey:
      return env.kind == CredentialKind::ApiKey && p.credential == env.credential && !env.base;
    case AuthChannel::AnthropicManualOAuth:
      return env.kind == CredentialKind::OAuthToken && p.credential == env.credential && !env.base;
    case AuthChannel::Minimax:
    case AuthChannel::Glm:
    case AuthChannel::Custom:
      // Minimax and Glm always have an endpoint; Custom matches an absent base only without base_url.
      return env.kind == CredentialKind::AuthToken && p.credential == env.credential &&
             effective_endpoint(p) == env.base;
  }
  // Reached only for an auth_channel value outside the enumerators.
  return false;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Minimax domains are tested before the GLM domain, so a URL containing both reads as Minimax. The
// match is by substring, so the domain may appear anywhere in the URL. A token without a base is
// Custom.
AuthChannel channel_of_token_base(const std::optional<std::string>& base) {
  if (!base) return AuthChannel::Custom;
  if (contains(*base, MINIMAX_CN_DOMAIN) || contains(*base, MINIMAX_INTL_DOMAIN)) return AuthChannel::Minimax;
  if (contains(*base, GLM_DOMAIN)) return AuthChannel::Glm;
  return AuthChannel::Custom;
}

// The settings document for the detections: none for a missing file.
Result<std::optional<json>> read_settings_document() {
  // A home-directory error is returned before any read is tried.
  VESK_TRY(const auto path, claude_settings_path());
  return read_json_document(path, SETTINGS_READ_ERROR, SETTINGS_PARSE_ERROR);
}

}  // namespace

// Unlike detect_current_settings, this never returns an error: every failure is logged and becomes
// none. A missing file is read as an empty env, so a subscription profile matches it. When several
// profiles fit, the earlier one in the list wins.
std::optional<std::string> detect_active_profile_id(const std::vector<Profile>& profiles) {
  auto document = read_settings_document();
  if (!document) {
    // A read failure says itself which file and what is wrong with it; any other is named as one.
    const std::string& message = document.error().message();
    // A read error from read_json_document already begins with SETTINGS_READ_ERROR, so the prefix
    // is only added to path and parse errors and is never doubled.
    if (message.starts_with(SETTINGS_READ_ERROR)) log::warn(T::config, "{}", message);
    else log::warn(T::config, "{}: {}", SETTINGS_READ_ERROR, message);
    return std::nullopt;
  }
  // A missing file gives the default reading: no credential and no base.
  const EnvReading env = *document ? read_env(env_object(**document)) : EnvReading{};
  for (const auto& p : profiles) {
    if (matches(p, env)) return p.id;
  }
  return std::nullopt;
}

// Path, read and parse errors are passed to the caller; only a missing file is none.
Result<std::optional<DetectedSettings>> detect_current_settings() {
  VESK_TRY(const auto document, read_settings_document());
  if (!document) return std::optional<DetectedSettings>();
  return settings_in_document(*document);
}

std::optional<DetectedSettings> settings_in_document(const json& doc) {
  const json* env = env_object(doc);
  const EnvReading reading = read_env(env);
  // Returning here also guarantees env is non-null below, because read_env gives None for a null
  // env.
  if (reading.kind == CredentialKind::None) return std::nullopt;

  DetectedSettings d;
  d.credential = reading.credential;
  d.base_url = reading.base;
  // The model comes from the document's root; every other value comes from env.
  d.model = string_member(doc, "model");
  d.anthropic_model = string_member(*env, "ANTHROPIC_MODEL");
  d.sonnet_model = string_member(*env, "ANTHROPIC_DEFAULT_SONNET_MODEL");
  d.opus_model = string_member(*env, "ANTHROPIC_DEFAULT_OPUS_MODEL");
  d.haiku_model = string_member(*env, "ANTHROPIC_DEFAULT_HAIKU_MODEL");
  switch (reading.kind) {
    case CredentialKind::ApiKey: d.auth_channel = AuthChannel::AnthropicKey; break;
    case CredentialKind::OAuthToken: d.auth_channel = AuthChannel::AnthropicManualOAuth; break;
    case CredentialKind::AuthToken:
    // None cannot reach this switch after the early return. A token credential takes its channel
    // from the base URL.
    case CredentialKind::None: d.auth_channel = channel_of_token_base(reading.base); break;
  }
  return d;
}

// Every failure, whether path, read, parse, missing file or a non-object env, collapses to none,
// just as when nothing is found.
std::optional<ResidualModels> detect_residual_models() {
  auto document = read_settings_document();
  if (!document || !*document) return std::nullopt;
  const json& doc = **document;
  const json* env = env_object(doc);
  if (env == nullptr) return std::nullopt;
  // With a provider endpoint configured, provider model names are expected.
  if (string_member(*env, "ANTHROPIC_BASE_URL")) return std::nullopt;

  // Entries come in a fixed order: the sonnet, opus and haiku keys from env, then the root model.
  ResidualModels found;
  for (std::string_view key :
       {"ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL"}) {
    if (auto value = string_member(*env, key); value && is_third_party_model(*value)) {
      found.emplace_back(std::string(key), std::move(*value));
    }
  }
  if (auto model = string_member(doc, "model"); model && is_third_party_model(*model)) {
    found.emplace_back("model", std::move(*model));
  }
  // Empty becomes none, so callers only ever get a list when there is something to report.
  if (found.empty()) return std::nullopt;
  return found;
}

// The name is lowercased first. Third-party markers are tested before Claude markers, so
// "MiniMax-sonnet" counts as third-party. A name with no known marker also counts: "gpt-4o" and
// the empty string give true, "Claude-Opus-4" gives false.
bool is_third_party_model(std::string_view name) {
  const std::string lower = text::to_lower(name);
  if (contains(lower, "minimax") || contains(lower, "glm") || contains(lower, "m2.1")) return true;
  if (lower.starts_with("claude-") || contains(lower, "sonnet") || contains(lower, "opus")) return false;
  if (contains(lower, "haiku")) return false;
  return true;
}

// A path error gives none, the same as a file that cannot be read.
fs::MTime settings_json_mtime() {
  auto path = claude_settings_path();
  if (!path) return std::nullopt;
  return fs::modification_time(*path);
}

fs::MTime profiles_toml_mtime() {
  auto path = profiles_toml_path();
  if (!path) return std::nullopt;
  return fs::modification_time(*path);
}

}  // namespace vesk
