// The add/edit form's values, the provider table behind its combo box, and the pure functions of
// the values: the choice of a provider, the channel, base URL and profile they describe, and the
// id of a new profile. Usable without a window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/profile.h"

namespace vesk::ui {

struct ProviderRow {
  const char* label;
  AuthChannel channel;
};

// The provider combo box, in display order.
inline constexpr std::array<ProviderRow, 4> PROVIDERS{{
    {"智谱 GLM", AuthChannel::Glm},
    {"MiniMax", AuthChannel::Minimax},
    {"Anthropic", AuthChannel::AnthropicKey},
    {"其他", AuthChannel::Custom},
}};
inline constexpr std::size_t PROVIDER_GLM = 0;
inline constexpr std::size_t PROVIDER_MINIMAX = 1;
inline constexpr std::size_t PROVIDER_ANTHROPIC = 2;
inline constexpr std::size_t PROVIDER_OTHER = 3;

// Anthropic login methods (auth_method) and MiniMax regions (minimax_region).
inline constexpr unsigned AUTH_SUBSCRIPTION = 0;
inline constexpr unsigned AUTH_API_KEY = 1;
inline constexpr unsigned AUTH_OAUTH_TOKEN = 2;
inline constexpr unsigned REGION_MAINLAND = 0;
inline constexpr unsigned REGION_INTERNATIONAL = 1;

struct EditForm {
  std::optional<std::size_t> provider;  // index into PROVIDERS
  std::string name;
  std::string credential;
  std::string base_url;
  std::string default_model;
  std::string sonnet_model;
  std::string opus_model;
  std::string haiku_model;
  std::optional<std::string> editing_id;
  unsigned auth_method = AUTH_API_KEY;
  unsigned minimax_region = REGION_MAINLAND;
  bool show_secret = true;

  bool operator==(const EditForm&) const = default;
};

// The provider combo box's choice of an entry: the region and login method reset when the
// provider changes to MiniMax or Anthropic, a blank name or a provider label follows the label.
void choose_provider(EditForm& form, std::size_t provider);

// The keys of field_errors.
inline constexpr std::string_view FIELD_NAME = "name";
inline constexpr std::string_view FIELD_CHANNEL = "channel";
inline constexpr std::string_view FIELD_CREDENTIAL = "credential";
inline constexpr std::string_view FIELD_BASE_URL = "base_url";

// ---------------- what the form holds ----------------

// The channel the form saves: by provider and, for Anthropic, by login method. No provider
// counts as GLM.
[[nodiscard]] AuthChannel form_channel(const EditForm& form);
// The base URL the form saves (for_test false) or tests with (for_test true): the provider's
// endpoint, none for Anthropic, the typed one for "其他" (for a test only when it is not blank).
[[nodiscard]] std::optional<std::string> form_base_url(const EditForm& form, bool for_test);
// The id of a new profile: the name in lower case with each space as "-", "_" and the Unix time
// in seconds (0 before 1970); "-2", "-3", ... appended while the id is taken.
[[nodiscard]] std::string new_profile_id(std::string_view name, std::int64_t unix_seconds,
                                         const std::vector<Profile>& taken);
// The profile the form describes, without a test outcome: name and credential as typed, the
// model fields that are not empty.
[[nodiscard]] Profile form_profile(const EditForm& form, std::string id);
// The profile a form test runs on: id "temp_test", the name or "测试配置" when it is blank.
[[nodiscard]] Profile form_test_profile(const EditForm& form);

// Anthropic with the subscription or the OAuth-token method has nothing to test.
[[nodiscard]] bool form_method_needs_no_test(const EditForm& form);

}  // namespace vesk::ui
