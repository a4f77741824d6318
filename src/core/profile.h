// The values the whole program passes around: a provider profile, the persisted configuration,
// what loading returns, and the in-memory operations on them. Nothing here touches a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

enum class AuthChannel : std::uint8_t {
  AnthropicKey = 0,
  AnthropicSubscription = 1,
  AnthropicManualOAuth = 2,
  Minimax = 3,
  Glm = 4,
  Custom = 5,
};

inline constexpr AuthChannel ALL_AUTH_CHANNELS[] = {
    AuthChannel::AnthropicKey,
    AuthChannel::AnthropicSubscription,
    AuthChannel::AnthropicManualOAuth,
    AuthChannel::Minimax,
    AuthChannel::Glm,
    AuthChannel::Custom,
};

enum class TestStatus : std::uint8_t { Pass = 0, Warn = 1, Fail = 2 };

struct Profile {
  std::string id;
  std::string name;
  AuthChannel auth_channel = AuthChannel::AnthropicKey;
  std::string credential;
  std::optional<std::string> base_url;
  std::optional<std::string> default_model;
  std::optional<std::string> sonnet_model;
  std::optional<std::string> opus_model;
  std::optional<std::string> haiku_model;
  std::optional<TestStatus> test_status;
  std::optional<std::string> config_hash;

  bool operator==(const Profile&) const = default;
};

struct Config {
  std::vector<Profile> profiles;
  std::optional<std::string> active;

  bool operator==(const Config&) const = default;
};

struct LoadedConfig {
  std::vector<Profile> profiles;
  std::optional<std::string> active;
  bool first_run = false;

  bool operator==(const LoadedConfig&) const = default;
  [[nodiscard]] Config config() const { return Config{profiles, active}; }
};

// Serialized names, as the profiles files hold them.
[[nodiscard]] std::string_view auth_channel_name(AuthChannel c);
// Reads a serialized name, also the alias "anthropic-token".
[[nodiscard]] std::optional<AuthChannel> parse_auth_channel(std::string_view name);
[[nodiscard]] std::string_view test_status_name(TestStatus s);
[[nodiscard]] std::optional<TestStatus> parse_test_status(std::string_view name);

// What the user sees, e.g. "Claude(API Key)".
[[nodiscard]] std::string_view auth_channel_label(AuthChannel c);
// The variant's own identifier, e.g. "AnthropicKey"; part of the fingerprint's input.
[[nodiscard]] std::string_view auth_channel_debug(AuthChannel c);

// Fingerprint of a profile's connection settings: 16 lower-case hex digits of SipHash-1-3.
[[nodiscard]] std::string compute_config_hash(const Profile& p);
// SipHash-1-3 with a 128-bit key of zero bits.
[[nodiscard]] std::uint64_t siphash13_zero_key(std::string_view bytes);

// The operations below act on the first profile with an id, except remove_profile.
template <class C>
bool set_active_profile(C& config, std::string_view id);
template <class C>
void remove_profile(C& config, std::string_view id);
template <class C>
void upsert_profile(C& config, Profile profile);
template <class C>
[[nodiscard]] const Profile* active_profile(const C& config);
template <class C>
[[nodiscard]] Profile* active_profile(C& config);

bool move_profile_up(std::vector<Profile>& profiles, std::string_view id);
bool move_profile_down(std::vector<Profile>& profiles, std::string_view id);
[[nodiscard]] const Profile* find_profile(const std::vector<Profile>& profiles, std::string_view id);
[[nodiscard]] Profile* find_profile(std::vector<Profile>& profiles, std::string_view id);
[[nodiscard]] bool is_active_profile(const std::optional<std::string>& id, const Profile& p);
[[nodiscard]] bool profile_supports_test(const Profile& p);

// ---- templates, so that Config and LoadedConfig share one implementation ----

template <class C>
bool set_active_profile(C& config, std::string_view id) {
  if (find_profile(config.profiles, id) == nullptr) return false;
  config.active = std::string(id);
  return true;
}

template <class C>
void remove_profile(C& config, std::string_view id) {
  std::erase_if(config.profiles, [&](const Profile& p) { return p.id == id; });
  if (config.active && *config.active == id) {
    if (config.profiles.empty()) config.active.reset();
    else config.active = config.profiles.front().id;
  }
}

template <class C>
void upsert_profile(C& config, Profile profile) {
  if (Profile* existing = find_profile(config.profiles, profile.id)) *existing = std::move(profile);
  else config.profiles.push_back(std::move(profile));
}

template <class C>
const Profile* active_profile(const C& config) {
  if (!config.active) return nullptr;
  return find_profile(config.profiles, *config.active);
}

template <class C>
Profile* active_profile(C& config) {
  if (!config.active) return nullptr;
  return find_profile(config.profiles, *config.active);
}

}  // namespace vesk
