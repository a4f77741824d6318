/*
 * Builds the management window's banners and works out where each is in its life. Timed banners
 * get a generated id and a lifetime in seconds. Persistent ones get a fixed id, one outlined
 * action and a target naming the work it starts. The list functions take a banner's creation time
 * and the current time. From these they decide whether it is alive, how far it has faded and when
 * it next needs a redraw.
 */
#include "ui/manage/banners.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/version.h"

namespace vesk::ui {
namespace {

// A timed banner fades out over its last 0.3 seconds.
constexpr float FADE_SECONDS = 0.3f;

float age_seconds(const Banner& b, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration<float>(now - b.created).count();
}

Banner timed(WindowClock& clock, BannerKind kind, std::string_view prefix, std::string message, float seconds) {
  Banner b;
  // The clock's counter makes each timed id distinct, so removing one by id leaves others of the
  // same kind.
  b.id = fmt::format("{}_{}", prefix, clock.next_generated_number());
  b.message = std::move(message);
  b.duration = seconds;
  b.created = clock.now();
  b.kind = kind;
  return b;
}

// Without a duration these never expire; only a click removes them.
Banner persistent(WindowClock& clock, BannerKind kind, std::string id, std::string message, BannerAction action,
                  BannerTarget target) {
  Banner b;
  b.id = std::move(id);
  b.message = std::move(message);
  b.actions.push_back(std::move(action));
  b.target = std::move(target);
  b.created = clock.now();
  b.kind = kind;
  return b;
}

}  // namespace

// ---------------- making banners ----------------

Banner banner_success(WindowClock& clock, std::string message) {
  return timed(clock, BannerKind::Success, "success", std::move(message), 3);
}

Banner banner_info(WindowClock& clock, std::string message) {
  return timed(clock, BannerKind::Info, "info", std::move(message), 3);
}

Banner banner_with_action(Banner banner, std::string action_id, std::string label) {
  // Added actions are primary and drawn without an outline, unlike a persistent banner's action.
  banner.actions.push_back(BannerAction{std::move(action_id), std::move(label), true});
  return banner;
}

Banner banner_failed_test(WindowClock& clock, const std::string& profile_id) {
  // One banner per profile; the shared prefix lets drop_failed_banners clear them all at once.
  return persistent(clock, BannerKind::Warning, std::string(FAILED_BANNER_PREFIX) + profile_id, "此配置上次测试不可用",
                    BannerAction{"test", "重新测试", false}, BannerTarget{BannerTarget::Kind::Test, profile_id});
}

Banner banner_saved(WindowClock& clock) {
  Banner b = banner_with_action(banner_success(clock, "已保存"), "use", "使用");
  // Overrides the 3 seconds set by banner_success.
  b.duration = 5;
  return b;
}

Banner banner_deleted(WindowClock& clock) { return banner_success(clock, "已删除"); }

Banner banner_copied(WindowClock& clock) {
  Banner b = banner_success(clock, "已复制到剪贴板");
  b.duration = 2;
  return b;
}

Banner banner_subscription_has_no_env(WindowClock& clock) {
  Banner b = banner_info(clock, "订阅(Pro/Max)模式无需配置环境变量");
  b.duration = 2;
  return b;
}

Banner banner_restart_hint(WindowClock& clock, std::string_view hint) {
  Banner b = banner_info(clock, std::string(hint));
  b.duration = 5;
  return b;
}

Banner banner_suggest_test(WindowClock& clock) {
  Banner b = banner_with_action(banner_info(clock, "建议先测试连接"), "test", "测试");
  b.duration = 6;
  return b;
}

Banner banner_update_available(WindowClock& clock, const VersionInfo& info) {
  return persistent(clock, BannerKind::Info, std::string(UPDATE_BANNER_ID),
                    fmt::format("发现新版本 {} (当前 {})", info.version, CURRENT_VERSION),
                    BannerAction{"download", "下载", false}, BannerTarget{BannerTarget::Kind::Download, {}});
}

Banner banner_migration_detected(WindowClock& clock, const DetectedSettings& detected) {
  return persistent(clock, BannerKind::Warning, std::string(MIGRATION_BANNER_ID),
                    fmt::format("发现 ~/.claude/settings.json 中存在 {} 配置，但尚未添加到 vesk",
                                auth_channel_label(detected.auth_channel)),
                    BannerAction{"import", "导入配置", false}, BannerTarget{BannerTarget::Kind::Import, {}});
}

// Neither timed nor given an action, so it stays until closed.
Banner banner_import_refused(WindowClock& clock, std::string_view reason) {
  Banner b;
  b.id = std::string(IMPORT_REFUSED_BANNER_ID);
  b.message = fmt::format("无法导入：{}", reason);
  b.created = clock.now();
  b.kind = BannerKind::Error;
  return b;
}

Banner banner_config_conflict(WindowClock& clock, const ResidualModels& residue) {
  // The first residue's value, or a placeholder text when there is none.
  const std::string value = residue.empty() ? std::string("未知") : residue.front().second;
  return persistent(clock, BannerKind::Warning, std::string(CONFLICT_BANNER_ID),
                    fmt::format("当前为 Anthropic 订阅模式，但存在第三方模型残留: {}", value),
                    BannerAction{"clean", "清理残留", false}, BannerTarget{BannerTarget::Kind::Clean, {}});
}

// ---------------- the list ----------------

void remove_banner(std::vector<Banner>& banners, std::string_view id) {
  // Removes every banner with this id, duplicates included.
  std::erase_if(banners, [&](const Banner& b) { return b.id == id; });
}

void drop_failed_banners(std::vector<Banner>& banners) {
  std::erase_if(banners, [](const Banner& b) { return b.id.starts_with(FAILED_BANNER_PREFIX); });
}

bool banner_alive(const Banner& banner, std::chrono::steady_clock::time_point now) {
  // A 3-second banner is alive up to, but not at, an age of 3.0 s.
  return !banner.duration || age_seconds(banner, now) < *banner.duration;
}

float banner_fade(const Banner& banner, std::chrono::steady_clock::time_point now) {
  if (!banner.duration) return 0;
  const float d = *banner.duration;
  const float t = age_seconds(banner, now);
  // Fade rises linearly from 0 at d − 0.3 to 1 at d: with d = 3 and t = 2.85, (2.85 − 2.7) / 0.3 =
  // 0.5. Later ages are capped at 1.
  if (t < d - FADE_SECONDS) return 0;
  return std::min((t - (d - FADE_SECONDS)) / FADE_SECONDS, 1.0f);
}

std::optional<std::chrono::steady_clock::duration> banner_next_change(const Banner& banner,
                                                                      std::chrono::steady_clock::time_point now) {
  if (!banner.duration) return std::nullopt;
  const auto fade_begins = banner.created + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<float>(*banner.duration - FADE_SECONDS));
  if (now < fade_begins) return fade_begins - now;
  // Zero once fading has begun, which asks for a redraw every frame until the banner expires.
  return std::chrono::steady_clock::duration::zero();
}

std::uint8_t banner_alpha(float fade) {
  // Fade 0 gives 255, 0.5 gives 127 (127.5 truncated) and 1 gives 0; the clamp keeps out-of-range
  // fades within a byte.
  const float a = std::clamp((1 - fade) * 255.0f, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(a);
}

}  // namespace vesk::ui
