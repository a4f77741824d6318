/*
 * Makes a profile the active one through put_in_effect_from_window: the config is edited, the
 * profile is written into Claude Code's settings by its channel, and the config is saved. After a
 * successful write, the leftover offer is dropped and a banner may say how Claude Code must be
 * restarted. The caches of the settings' mtime and the active id change only once the save has
 * succeeded too. use_profile wraps the switch for the user: it takes outside changes first and
 * follows the switch with a banner about the profile's last test.
 */
#include "ui/manage/switching.h"

#include "core/claude.h"
#include "core/log.h"
#include "ui/manage/banners.h"
#include "ui/manage/leftovers.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/window_config.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

bool is_endpoint_channel(AuthChannel c) {
  return c == AuthChannel::Minimax || c == AuthChannel::Glm || c == AuthChannel::Custom;
}

// A stored test outcome counts only while the hash saved with it matches the profile as it is now;
// a profile with no hash has no current outcome.
bool stored_outcome_is_current(const Profile& p) {
  return p.config_hash.has_value() && *p.config_hash == compute_config_hash(p);
}

// Writes the profile into Claude Code's settings by its channel.
Result<void> write_settings_for(const Profile& p) {
  // The subscription channel goes through apply_subscription_mode; every other channel is written
  // directly.
  if (p.auth_channel == AuthChannel::AnthropicSubscription) return apply_subscription_mode(p);
  return write_claude_settings(p);
}

}  // namespace

// For example, Glm to Minimax needs nothing, an API key to Glm needs a restart, and an API key to
// the subscription needs a login after restart. Leaving the subscription asks for a logout first,
// whatever the new channel is.
std::optional<std::string_view> restart_hint(std::optional<AuthChannel> old_channel, AuthChannel new_channel) {
  if (!old_channel || *old_channel == new_channel) return std::nullopt;
  if (*old_channel == AuthChannel::AnthropicSubscription) return HINT_LOGOUT_FIRST;
  if (is_endpoint_channel(new_channel)) {
    if (is_endpoint_channel(*old_channel)) return std::nullopt;
    return HINT_RESTART;
  }
  if (new_channel == AuthChannel::AnthropicSubscription) return HINT_LOGIN_AFTER_RESTART;
  return HINT_RESTART;
}

void switch_profile(ManageApp& app, std::string_view id) {
  const Profile* chosen = find_profile(app.config.profiles, id);
  // The name used in logs and by the effect; an unknown id stands for itself.
  const std::string name = chosen != nullptr ? chosen->name : std::string(id);
  std::optional<AuthChannel> old_channel;
  AuthChannel new_channel = AuthChannel::AnthropicKey;
  const auto edit = [&](LoadedConfig& c) {
    const Profile* before = active_profile(c);
    old_channel = before ? std::optional(before->auth_channel) : std::nullopt;
    if (!set_active_profile(c, id)) return false;
    Profile* p = active_profile(c);
    new_channel = p->auth_channel;
    // A tested profile without a hash gets one now, so its outcome counts as current from here on.
    if (p->test_status && !p->config_hash) {
      p->config_hash = compute_config_hash(*p);
      log::debug(T::manage, "补全配置 hash: {}", p->name);
    }
    return true;
  };
  const EffectOutcome done = put_in_effect_from_window(
      app, edit,
      ProfileEffect{
          .profile = [](const LoadedConfig& c) { return active_profile(c); },
          .write = write_settings_for,
          // A failed write stops the switch: nothing is saved.
          .write_failed =
              [&](const Error& e) {
                if (new_channel == AuthChannel::AnthropicSubscription) {
                  log::error(T::manage, "切换到订阅模式失败: {}", e.message());
                } else {
                  log::error(T::manage, "切换失败: {}", e.message());
                }
                return false;
              },
          .save_failed = [](const Error& e) { log::error(T::manage, "保存失败: {}", e.message()); },
          .name = name,
      });
  // An unchanged config or a failed write ends the switch with no banner and no cache update.
  if (!done.changed || !done.written) return;

  // The settings now hold the profile: the leftovers reported when the window opened no longer
  // describe them, and their cleaning offer goes. A failed write leaves the offer standing.
  drop_leftover_offer(app);

  if (auto hint = restart_hint(old_channel, new_channel)) push_banner(app, banner_restart_hint(app.clock, *hint));

  if (!done.saved) return;
  app.settings_mtime_cache = settings_json_mtime();
  app.active_id_cache = std::string(id);
}

void use_profile(ManageApp& app, std::string_view id) {
  const Profile* chosen = find_profile(app.config.profiles, id);
  const std::string name = chosen != nullptr ? chosen->name : std::string(id);
  // The last test's outcome as profiles.toml holds it now.
  take_outside_config_change(app);
  // Looked up again, as take_outside_config_change may change the list.
  const Profile* before = find_profile(app.config.profiles, id);
  if (before == nullptr) {
    warn_profile_gone(T::manage, name);
    return;
  }
  // Read before the switch, which may give an unhashed tested profile its hash; such an outcome
  // counts here as neither failed nor passed.
  const bool failed = last_test_failed(*before);
  const bool passed = last_test_passed(*before);
  const std::string profile_id(id);

  switch_profile(app, profile_id);
  drop_failed_banners(app.banners);

  const Profile* after = find_profile(app.config.profiles, profile_id);
  // Subscription and manual OAuth profiles get no test banner.
  if (after != nullptr && is_login_channel(after->auth_channel)) return;
  if (failed) push_banner(app, banner_failed_test(app.clock, profile_id));
  else if (!passed) push_banner(app, banner_suggest_test(app.clock));
}

bool selected_is_not_active(const std::optional<std::string>& active_id, std::string_view selected_id) {
  return !active_id || *active_id != selected_id;
}

bool last_test_failed(const Profile& profile) {
  return profile.test_status == TestStatus::Fail && stored_outcome_is_current(profile);
}

bool last_test_passed(const Profile& profile) {
  return (profile.test_status == TestStatus::Pass || profile.test_status == TestStatus::Warn) &&
         stored_outcome_is_current(profile);
}

bool is_login_channel(AuthChannel channel) {
  return channel == AuthChannel::AnthropicSubscription || channel == AuthChannel::AnthropicManualOAuth;
}

}  // namespace vesk::ui
