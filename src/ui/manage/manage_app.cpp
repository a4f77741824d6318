/*
 * Builds and keeps the management window's state outside any view. create takes the window's copy
 * of the configuration and fills any missing fingerprints through change_config. It then starts
 * the update check, the settings detection and the leftover-model check, each on its own thread
 * through start_job, and keeps only their receivers for the frame to poll. The remaining functions
 * keep the cached id of the profile in effect in step with Claude Code's settings file by
 * comparing its modification time, and keep the banner list, where a persistent banner is unique
 * by id and stays away once closed.
 */
#include "ui/manage/manage_app.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/alert.h"
#include "platform/clipboard.h"
#include "platform/wake.h"
#include "ui/appearance.h"
#include "ui/fonts.h"
#include "ui/manage/detections.h"
#include "ui/update_flow.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

// Fills the fingerprint of every profile that has a stored outcome but none; true when any was.
bool backfill_hashes(LoadedConfig& config) {
  bool filled = false;
  // Only a profile with a stored test outcome needs a fingerprint; a profile never tested is
  // skipped and keeps none.
  for (Profile& p : config.profiles) {
    if (p.test_status && !p.config_hash) {
      // The fingerprint is computed from the profile's values as they stand, which ties the stored
      // outcome to those values.
      p.config_hash = compute_config_hash(p);
      log::debug(T::manage, "补全配置 hash: {}", p.name);
      filled = true;
    }
  }
  return filled;
}

// The job's answer wakes the event loop, so that the window draws the frame that takes it.
template <class T, class Spawn, class Job>
OneshotReceiver<T> start_job(const Spawn& spawn, Job job) {
  // The sending end moves into the thread, and the receiver stays with the caller, who polls it
  // from the frame.
  auto [tx, rx] = oneshot<T>();
  // A job that cannot start goes with its sending end: its receiver sees a job that sent nothing.
  if (auto started = spawn([job = std::move(job), tx = std::move(tx)]() mutable {
        job(std::move(tx));
        // The wake comes after job has returned, so the frame it causes can already find the
        // answer in the channel.
        platform::wake_event_loop();
      });
      !started) {
    log::error(log::target::manage, "无法启动后台任务: {}", started.error().message());
  }
  // The receiver is returned even when the spawn failed, so the caller stores it either way.
  return std::move(rx);
}

}  // namespace

// Each member forwards to the real platform or core function. apply_test_result is left unset, so
// a finished test takes the window's own path.
ManageServices default_manage_services() {
  ManageServices s;
  s.spawn = spawn_detached;
  s.check_update = [] { return vesk::check_update(); };
  s.detect_current_settings = [] { return vesk::detect_current_settings(); };
  s.detect_residual_models = [] { return vesk::detect_residual_models(); };
  s.spawn_profile_test = [](const Profile& p) {
    // The test's finish callback wakes the event loop so that a frame runs to take the report.
    return vesk::spawn_profile_test(p, {}, [] { platform::wake_event_loop(); });
  };
  s.download_and_install = [](VersionInfo info) { download_and_install_from_window(std::move(info)); };
  // informational picks the style: true gives Informational, false gives Warning; show_alert below
  // maps it the same way.
  s.show_ok_alert = [](const std::string& title, const std::string& text, bool informational) {
    platform::show_ok_alert(title, text,
                            informational ? platform::AlertStyle::Informational : platform::AlertStyle::Warning);
  };
  s.is_dark_mode = [] { return is_dark_mode(); };
  s.show_alert = [](const std::string& title, const std::string& text, bool informational) {
    platform::show_alert(title, text,
                         informational ? platform::AlertStyle::Informational : platform::AlertStyle::Warning);
  };
  s.open_url = [](std::string_view url) { platform::open_url(url); };
  s.clipboard_available = [] { return platform::clipboard_available(); };
  s.read_clipboard = [] { return platform::read_clipboard(); };
  s.write_clipboard = [](const std::string& text) { return platform::write_clipboard(text); };
  return s;
}

ManageApp ManageApp::create(StoredConfig config, bool first_run, ManageServices services) {
  ManageApp app;
  app.services = std::move(services);
  app.config = std::move(config);

  // A failed save is only logged; the window is still built.
  if (auto saved = change_config(app.config, T::manage, backfill_hashes); !saved) {
    log::warn(T::manage, "补全配置 hash 后保存失败: {}", saved.error().message());
  }

  // The selection starts on the configured active profile, and reloads_taken counts the copy's
  // reloads so far as already followed.
  app.selected_id = app.config.active;
  app.reloads_taken = app.config.reloads;
  // Without an is_dark_mode service, which a test may leave empty, dark stays false.
  app.dark = app.services.is_dark_mode ? app.services.is_dark_mode() : false;

  const ManageServices& s = app.services;
  log::debug(T::manage, "启动后台检测任务");
  app.update_rx = start_job<UpdateOutcome>(
      s.spawn, [check = s.check_update](OneshotSender<UpdateOutcome> tx) { update_check_job(check, std::move(tx)); });

  using Detected = std::optional<DetectedSettings>;
  // There are three cases. A first run without profiles looks for any settings, and a run with
  // profiles looks only for settings that no profile describes. A later run without profiles
  // starts no detection and leaves migration_rx empty.
  if (first_run && app.config.profiles.empty()) {
    log::debug(T::manage, "启动迁移检测（首次运行）");
    app.migration_rx = start_job<Detected>(s.spawn, [detect = s.detect_current_settings](OneshotSender<Detected> tx) {
      detect_settings_job(detect, std::move(tx));
    });
  } else if (!app.config.profiles.empty()) {
    log::debug(T::manage, "启动迁移检测（检查未匹配）");
    app.migration_rx = start_job<Detected>(
        s.spawn,
        [detect = s.detect_current_settings, profiles = app.config.profiles](OneshotSender<Detected> tx) mutable {
          detect_unlisted_settings_job(detect, std::move(profiles), std::move(tx));
        });
  }

  using Residue = std::optional<ResidualModels>;
  app.residue_rx = start_job<Residue>(s.spawn, [detect = s.detect_residual_models](OneshotSender<Residue> tx) {
    residual_models_job(detect, std::move(tx));
  });

  // The id and the time are taken together, so later comparisons are against the time this id was
  // computed for.
  app.active_id_cache = detect_active_profile_id(app.config.profiles);
  app.settings_mtime_cache = settings_json_mtime();
  // This is the same condition as the first-run detection above, so the welcome dialog opens
  // exactly when that detection runs.
  app.welcome_open = first_run && app.config.profiles.empty();
  return app;
}

bool dialog_open(const ManageApp& app) { return app.delete_dialog_open || app.welcome_open; }

bool content_shortcuts_enabled(const ManageApp& app) { return !app.sheet_open && !dialog_open(app); }

void notice_settings_change(ManageApp& app) {
  const fs::MTime t = settings_json_mtime();
  // An unchanged time means the cached id still holds, so the detection is skipped.
  if (t == app.settings_mtime_cache) return;
  app.settings_mtime_cache = t;
  app.active_id_cache = detect_active_profile_id(app.config.profiles);
}

bool check_settings_file(ManageApp& app) {
  // The cache is left alone here; the next frame's notice_settings_change compares the time again
  // and recomputes the id.
  if (settings_json_mtime() == app.settings_mtime_cache) return false;
  app.settings_change_seen = true;
  return true;
}

// ---- the banners ----

void push_banner(ManageApp& app, Banner banner) {
  // Timed banners skip both checks, so the same timed id can be listed twice. Pushing a persistent
  // id "x" twice leaves one entry, and after close_banner("x") every later push of it is dropped.
  if (!banner.duration) {
    const auto& dismissed = app.dismissed_banner_ids;
    if (std::find(dismissed.begin(), dismissed.end(), banner.id) != dismissed.end()) return;
    if (std::any_of(app.banners.begin(), app.banners.end(), [&](const Banner& b) { return b.id == banner.id; })) return;
  }
  // Inserting at the front keeps the list newest first, which lets visible_banners simply keep the
  // first max_banners.
  app.banners.insert(app.banners.begin(), std::move(banner));
}

std::vector<Banner> visible_banners(const ManageApp& app) {
  // For example, with max_banners 5 and 7 banners, the 5 newest are returned, and with 2 banners
  // both are returned.
  const std::size_t n = std::min(app.max_banners, app.banners.size());
  return {app.banners.begin(), app.banners.begin() + static_cast<std::ptrdiff_t>(n)};
}

void close_banner(ManageApp& app, const std::string& id) {
  remove_banner(app.banners, id);
  auto& dismissed = app.dismissed_banner_ids;
  // The check before the push keeps repeated closes of one id from adding duplicates.
  if (std::find(dismissed.begin(), dismissed.end(), id) == dismissed.end()) dismissed.push_back(id);
}

void refresh_active_id_cache(ManageApp& app, const std::vector<Profile>& profiles) {
  // The time is refreshed as well, so notice_settings_change doesn't redo this detection for a
  // change already taken.
  app.settings_mtime_cache = settings_json_mtime();
  app.active_id_cache = detect_active_profile_id(profiles);
  log::debug(T::manage, "强制刷新配置窗口实际配置缓存: {}", debug_optional(app.active_id_cache));
}

std::string debug_optional(const std::optional<std::string>& value) {
  // An id abc is shown as Some("abc"), and no id is shown as None.
  return value ? fmt::format("Some({})", log::quoted(*value)) : std::string("None");
}

std::string debug_pairs(const ResidualModels& pairs) {
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += ", ";
    // One pair ("A", "b") gives [("A", "b")], and an empty list gives [].
    out += fmt::format("({}, {})", log::quoted(pairs[i].first), log::quoted(pairs[i].second));
  }
  out += "]";
  return out;
}

}  // namespace vesk::ui
