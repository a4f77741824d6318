// The window's banners as values: small framed messages stacked near the top of the window,
// newest on top. Timed banners fade and disappear by themselves; persistent ones stay until
// closed or acted on, and a closed persistent banner is not offered again while the window is
// open. This module owns the banner values, their makers and the rules of their lifetime;
// ManageApp holds the list (manage_app.h) and banner_strip.h draws it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/claude.h"
#include "core/updater.h"
#include "ui/manage/window_clock.h"

namespace vesk::ui {

enum class BannerKind : std::uint8_t { Success = 0, Info = 1, Warning = 2, Error = 3 };

struct BannerAction {
  std::string id;  // "use", "test", "download", "import" or "clean"
  std::string label;
  bool primary = false;
  bool operator==(const BannerAction&) const = default;
};

// What a banner's actions act on. None hands the action id back to the window content.
struct BannerTarget {
  enum class Kind : std::uint8_t { None, Download, Test, Import, Clean };
  Kind kind = Kind::None;
  std::string profile_id;  // Test only
  bool operator==(const BannerTarget&) const = default;
};

struct Banner {
  std::string id;
  std::string message;
  std::vector<BannerAction> actions;
  BannerTarget target;
  std::optional<float> duration;  // seconds; none: persistent
  std::chrono::steady_clock::time_point created;
  BannerKind kind = BannerKind::Info;
};

// The fixed ids of the persistent banners.
inline constexpr std::string_view UPDATE_BANNER_ID = "update_available";
inline constexpr std::string_view MIGRATION_BANNER_ID = "migration_detected";
inline constexpr std::string_view CONFLICT_BANNER_ID = "config_conflict";
inline constexpr std::string_view IMPORT_REFUSED_BANNER_ID = "import_refused";
inline constexpr std::string_view FAILED_BANNER_PREFIX = "failed_";

// The three restart hints of a switch.
inline constexpr std::string_view HINT_LOGOUT_FIRST = "请先在 Claude Code 执行 /logout，再重启 Claude Code 生效";
inline constexpr std::string_view HINT_RESTART = "配置已切换，重启 Claude Code 后生效";
inline constexpr std::string_view HINT_LOGIN_AFTER_RESTART = "请重启 Claude Code 后执行 /login 登录账号";

// ---------------- making banners ----------------

// Success, id "success_{n}", no actions, target None, 3 seconds, created now.
[[nodiscard]] Banner banner_success(WindowClock& clock, std::string message);
// The same with kind Info and id "info_{n}".
[[nodiscard]] Banner banner_info(WindowClock& clock, std::string message);
// The banner with a primary action appended.
[[nodiscard]] Banner banner_with_action(Banner banner, std::string action_id, std::string label);
// Warning "此配置上次测试不可用" with "重新测试" on the profile, persistent.
[[nodiscard]] Banner banner_failed_test(WindowClock& clock, const std::string& profile_id);

// The window's banners, one maker each.
[[nodiscard]] Banner banner_saved(WindowClock& clock);                                // "已保存" with "使用", 5 s
[[nodiscard]] Banner banner_deleted(WindowClock& clock);                              // "已删除", 3 s
[[nodiscard]] Banner banner_copied(WindowClock& clock);                               // "已复制到剪贴板", 2 s
[[nodiscard]] Banner banner_subscription_has_no_env(WindowClock& clock);              // Info, 2 s
[[nodiscard]] Banner banner_restart_hint(WindowClock& clock, std::string_view hint);  // Info, 5 s
[[nodiscard]] Banner banner_suggest_test(WindowClock& clock);  // "建议先测试连接" with "测试", 6 s
[[nodiscard]] Banner banner_update_available(WindowClock& clock, const VersionInfo& info);
[[nodiscard]] Banner banner_migration_detected(WindowClock& clock, const DetectedSettings& detected);
[[nodiscard]] Banner banner_config_conflict(WindowClock& clock, const ResidualModels& residue);
// Error "无法导入：{reason}", no actions, persistent.
[[nodiscard]] Banner banner_import_refused(WindowClock& clock, std::string_view reason);

// ---------------- the list ----------------

// Removes every banner with the id.
void remove_banner(std::vector<Banner>& banners, std::string_view id);
// Removes every banner whose id begins with "failed_".
void drop_failed_banners(std::vector<Banner>& banners);
// True while a timed banner's age is below its duration; always for a persistent one.
[[nodiscard]] bool banner_alive(const Banner& banner, std::chrono::steady_clock::time_point now);
// 0 until the last 0.3 s of a timed banner's life, then rising to 1.
[[nodiscard]] float banner_fade(const Banner& banner, std::chrono::steady_clock::time_point now);
// How long the banner stays as it is drawn now: until its fade begins, zero while it fades (it
// changes with every frame until it is gone); none for a persistent banner.
[[nodiscard]] std::optional<std::chrono::steady_clock::duration> banner_next_change(
    const Banner& banner, std::chrono::steady_clock::time_point now);
// The alpha the banner is drawn with, (1 - fade) * 255 truncated.
[[nodiscard]] std::uint8_t banner_alpha(float fade);
}  // namespace vesk::ui
