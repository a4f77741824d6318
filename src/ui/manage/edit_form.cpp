/*
 * Turns the values of the add/edit form into what is saved or tested: the provider index and the
 * Anthropic login method pick the channel, the provider picks the base URL, and form_profile
 * copies the fields into a Profile. form_test_profile reuses form_profile and then replaces the
 * name and the base URL. choose_provider is the one function here that changes the form.
 * new_profile_id makes ids that do not clash with the profiles already held.
 */
#include "ui/manage/edit_form.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/providers.h"
#include "core/text.h"

namespace vesk::ui {
namespace {

bool blank(std::string_view s) { return !text::has_non_whitespace(s); }

std::optional<std::string> unless_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

void choose_provider(EditForm& form, std::size_t provider) {
  const std::optional<std::size_t> before = form.provider;
  form.provider = provider;
  // Both resets happen only on a switch from another provider, so choosing the provider that is
  // already chosen keeps the region and the login method the user set.
  if (provider == PROVIDER_MINIMAX && before != PROVIDER_MINIMAX) form.minimax_region = REGION_MAINLAND;
  if (provider == PROVIDER_ANTHROPIC && before != PROVIDER_ANTHROPIC) form.auth_method = AUTH_SUBSCRIPTION;
  // A name the user typed stays; an empty one, or one that only names a provider, follows.
  const std::string_view name = text::trim_whitespace(form.name);
  const bool names_a_provider =
      std::any_of(PROVIDERS.begin(), PROVIDERS.end(), [&](const ProviderRow& r) { return name == r.label; });
  // For example, a name "MiniMax" becomes "Anthropic" when Anthropic is chosen, while a typed "My
  // key" stays as it is. The comparison is made after trimming, so " MiniMax " also follows.
  if (name.empty() || names_a_provider) form.name = PROVIDERS[provider].label;
}

// ---------------- what the form holds ----------------

AuthChannel form_channel(const EditForm& form) {
  // The default branch takes GLM, and it also takes any index that has no case here.
  switch (form.provider.value_or(PROVIDER_GLM)) {
    case PROVIDER_MINIMAX: return AuthChannel::Minimax;
    case PROVIDER_ANTHROPIC:
      if (form.auth_method == AUTH_API_KEY) return AuthChannel::AnthropicKey;
      if (form.auth_method == AUTH_OAUTH_TOKEN) return AuthChannel::AnthropicManualOAuth;
      return AuthChannel::AnthropicSubscription;
    case PROVIDER_OTHER: return AuthChannel::Custom;
    default: return AuthChannel::Glm;
  }
}

std::optional<std::string> form_base_url(const EditForm& form, bool for_test) {
  switch (form.provider.value_or(PROVIDER_GLM)) {
    case PROVIDER_MINIMAX:
      return std::string(form.minimax_region == REGION_INTERNATIONAL ? MINIMAX_INTL_ENDPOINT : MINIMAX_CN_ENDPOINT);
    case PROVIDER_ANTHROPIC: return std::nullopt;
    case PROVIDER_OTHER:
      // Only a test treats a blank URL as none; a save keeps the typed string even when it is
      // blank.
      if (for_test && blank(form.base_url)) return std::nullopt;
      return form.base_url;
    default: return std::string(GLM_ENDPOINT);
  }
}

std::string new_profile_id(std::string_view name, std::int64_t unix_seconds, const std::vector<Profile>& taken) {
  std::string base = text::to_lower(name);
  for (char& c : base) {
    if (c == ' ') c = '-';
  }
  // For example, "My GLM" at 1000 seconds gives "my-glm_1000". If that id is already taken, the
  // loop below tries "my-glm_1000-2", then "my-glm_1000-3", and so on.
  base += fmt::format("_{}", unix_seconds);
  // Two profiles of one name saved within a second would share an id, and the second would
  // replace the first: the later one takes the next free suffix instead.
  std::string id = base;
  for (int n = 2; find_profile(taken, id) != nullptr; ++n) id = fmt::format("{}-{}", base, n);
  return id;
}

Profile form_profile(const EditForm& form, std::string id) {
  Profile p;
  p.id = std::move(id);
  p.name = form.name;
  p.auth_channel = form_channel(form);
  p.credential = form.credential;
  p.base_url = form_base_url(form, false);
  p.default_model = unless_empty(form.default_model);
  p.sonnet_model = unless_empty(form.sonnet_model);
  p.opus_model = unless_empty(form.opus_model);
  p.haiku_model = unless_empty(form.haiku_model);
  return p;
}

Profile form_test_profile(const EditForm& form) {
  Profile p = form_profile(form, "temp_test");
  p.name = blank(form.name) ? std::string("测试配置") : form.name;
  // The URL is recomputed with for_test true, so a blank custom URL is sent as none rather than as
  // an empty string.
  p.base_url = form_base_url(form, true);
  return p;
}

bool form_method_needs_no_test(const EditForm& form) {
  return form.provider == PROVIDER_ANTHROPIC &&
         (form.auth_method == AUTH_SUBSCRIPTION || form.auth_method == AUTH_OAUTH_TOKEN);
}

}  // namespace vesk::ui
