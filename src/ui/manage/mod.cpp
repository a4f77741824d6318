/*
 * Drives the management window's state, both at its creation and within each frame. create fills
 * missing fingerprints, saving once when any was filled, then starts the update,
 * settings-detection and leftover-model jobs on their own threads and keeps the receivers. Each
 * frame, manage_window_update first takes a settings change flagged between frames.
 * apply_background_results then polls every receiver once without waiting, turning answers into
 * banners, pending state, stored test outcomes or alerts, and drops each receiver once it is done.
 * After that the panel is drawn, then any open dialog. background_result_waiting tells the host
 * whether a frame has something to take.
 */
#include "ui/manage/mod.h"
#include "ui/test_result.h"

#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/profiles_store.h"
#include "core/test_report.h"
#include "platform/alert.h"
#include "platform/event_loop.h"
#include "ui/clipboard.h"
#include "ui/fonts.h"
#include "ui/manage/content.h"
#include "ui/manage/detections.h"
#include "ui/manage/dialogs.h"
#include "ui/update_flow.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

// Fills the fingerprint of every profile that has a stored outcome but none; true when any was.
bool backfill_hashes(LoadedConfig& config) {
  bool filled = false;
  for (Profile& p : config.profiles) {
    // A profile that has a test outcome but no fingerprint gets one computed from its current
    // values; untested profiles are left as they are.
    if (p.test_status && !p.config_hash) {
      p.config_hash = compute_config_hash(p);
      log::debug(T::manage, "补全配置 hash: {}", p.name);
      filled = true;
    }
  }
  // True tells create that one save is needed; when nothing was filled, the stored configuration
  // is not written.
  return filled;
}

// Quotes a string for log lines. Quote marks, backslashes and three whitespace controls get
// two-character escapes, and every other control byte gets a hex escape. All other bytes are
// copied as they are, so UTF-8 text passes through unchanged.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

// The job's answer wakes the event loop, so that the window draws the frame that takes it.
template <class T, class Spawn, class Job>
OneshotReceiver<T> start_job(const Spawn& spawn, Job job) {
  // The thread gets the sending end, and the caller keeps the receiver and polls it each frame.
  auto [tx, rx] = oneshot<T>();
  // A job that cannot start goes with its sending end: its receiver sees a job that sent nothing.
  if (auto started = spawn([job = std::move(job), tx = std::move(tx)]() mutable {
        job(std::move(tx));
        // The wake follows the job's return, so the frame it triggers can already find the answer.
        platform::wake_event_loop();
      });
      !started) {
    log::error(log::target::manage, "无法启动后台任务: {}", started.error().message());
  }
  // The receiver is handed back even when the spawn failed, so the caller's field is set either
  // way.
  return std::move(rx);
}

// A finished test from the list, the detail view or a banner: the outcome stored with the
// fingerprint of the profile as tested, the configuration saved, the report shown.
void apply_window_test_result(ManageApp& app, const std::string& id, const DiagnosisReport& report) {
  // The alert goes through the window's services, so a test can record the report instead of
  // showing it.
  apply_test_result(app.config, id, report, app.services.show_ok_alert);
}

void take_update_result(ManageApp& app) {
  // This runs every frame and returns at once while no check is running or its answer has not
  // arrived yet.
  if (!app.update_rx) return;
  auto r = app.update_rx->try_recv();
  if (!r) return;
  UpdateOutcome& outcome = r.value();
  // There are three outcomes: an error, which is logged; a newer version, which is kept in
  // update_info for the download and announced by a banner; or none, meaning the program is
  // already current.
  if (!outcome) {
    log::warn(T::manage, "检查更新失败: {}", outcome.error().message());
  } else if (outcome->has_value()) {
    const VersionInfo& info = **outcome;
    log::info(T::manage, "发现新版本: {}", info.version);
    app.update_info = info;
    push_banner(app, banner_update_available(app.clock, info));
  } else {
    log::debug(T::manage, "已是最新版本");
  }
  // Once the answer is taken the receiver is dropped, so later frames skip this step and
  // background_result_waiting stops reporting it.
  app.update_rx.reset();
}

void take_detection_result(ManageApp& app) {
  if (!app.migration_rx) return;
  auto r = app.migration_rx->try_recv();
  // A detection thread that ended without a message found nothing: the welcome dialog must not
  // wait for it forever.
  if (r.empty()) return;
  // This is reached both for an answer and for a thread that ended without one. Only found
  // settings are kept in pending_migration, and they get a banner only when profiles exist.
  if (r && r.value()) {
    const DetectedSettings& d = *r.value();
    log::info(T::manage, "检测到配置，供应商: {}", auth_channel_label(d.auth_channel));
    if (!app.config.profiles.empty()) push_banner(app, banner_migration_detected(app.clock, d));
    app.pending_migration = d;
  }
  // With no profiles, detection_done is set whether or not anything was found, including when the
  // thread ended silently.
  if (app.config.profiles.empty()) app.detection_done = true;
  app.migration_rx.reset();
}

void take_residue_result(ManageApp& app) {
  if (!app.residue_rx) return;
  auto r = app.residue_rx->try_recv();
  // Only an answer is taken here; until one arrives the receiver stays and the step returns early.
  if (!r) return;
  if (r.value()) {
    const ResidualModels& list = *r.value();
    log::info(T::manage, "检测到配置冲突，残留模型: {}", debug_pairs(list));
    // The leftover pairs are both announced in a banner and kept in app.residue.
    push_banner(app, banner_config_conflict(app.clock, list));
    app.residue = list;
  }
  app.residue_rx.reset();
}

void take_test_result(ManageApp& app) {
  if (!app.test_rx) return;
  auto r = app.test_rx->try_recv();
  if (r.empty()) return;
  // testing_id is cleared for any end of the test, with or without a report, so no profile stays
  // marked as testing.
  app.testing_id.reset();
  if (r) {
    const DiagnosisReport report = std::move(r.value());
    log::info(T::manage, "测试完成: {}", report.profile_id);
    app.test_rx.reset();
    // Either path applies the outcome under report.profile_id, the id the report carries, since
    // testing_id has already been cleared.
    if (app.services.apply_test_result) app.services.apply_test_result(app.config, report.profile_id, report);
    else apply_window_test_result(app, report.profile_id, report);
    return;
  }
  // The test thread ended without a report: the test is over, nothing to apply.
  app.test_rx.reset();
}

void take_form_test_result(ManageApp& app) {
  if (!app.form_test_rx) return;
  auto r = app.form_test_rx->try_recv();
  if (r.empty()) return;
  // form_testing is cleared for any end of the test, with or without a report.
  app.form_testing = false;
  if (!r) {
    // The test thread ended without a report; the form's test button comes back.
    app.form_test_rx.reset();
    return;
  }
  const DiagnosisReport report = std::move(r.value());
  app.form_test_rx.reset();
  log::info(T::manage, "表单测试完成");
  // The outcome belongs to the form the test was started from: once that sheet has closed, a
  // later form (with other values) must not take it as its own.
  if (app.form_test_sheet == app.sheet_closes) {
    switch (report.overall) {
      case CheckStatus::Pass: app.form_test_status = FormTestStatus::Pass; break;
      case CheckStatus::Warn: app.form_test_status = FormTestStatus::Warn; break;
      // A skipped test is marked on the form the same way as a failed one.
      case CheckStatus::Fail:
      case CheckStatus::Skipped: app.form_test_status = FormTestStatus::Fail; break;
    }
  }
  // Pass and Warn both count as usable, so their alert is informational, while Fail and Skipped
  // get a warning.
  const bool usable = report.overall == CheckStatus::Pass || report.overall == CheckStatus::Warn;
  const std::string title = format_test_summary(report);
  const std::string text = format_test_report(report);
  if (app.services.show_ok_alert) app.services.show_ok_alert(title, text, usable);
}

// Covers the whole display with one borderless, unmovable window in the Panel layer.
// end_layer_window and the pops run whatever begin_layer_window returned, so each of the three
// style pushes and the colour push is matched.
void central_panel(ManageApp& app) {
  const Palette p = palette(app.dark);
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(io.DisplaySize, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.panel_bg);
  if (begin_layer_window(Layer::Panel, "manage_panel",
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse)) {
    manage_content_layout(app);
  }
  end_layer_window();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

}  // namespace

// Each member forwards to the real platform, core or clipboard function. apply_test_result is left
// unset, so take_test_result falls back to apply_window_test_result.
ManageServices default_manage_services() {
  ManageServices s;
  s.spawn = spawn_detached;
  s.check_update = [] { return vesk::check_update(); };
  s.detect_current_settings = [] { return vesk::detect_current_settings(); };
  s.detect_residual_models = [] { return vesk::detect_residual_models(); };
  s.spawn_profile_test = [](const Profile& p) {
    return vesk::spawn_profile_test(p, {}, [] { platform::wake_event_loop(); });
  };
  s.download_and_install = [](VersionInfo info) { download_and_install_from_window(std::move(info)); };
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
  s.clipboard_available = [] { return system_clipboard_available(); };
  s.read_clipboard = [] { return read_system_clipboard(); };
  s.write_clipboard = [](const std::string& text) { return write_system_clipboard(text); };
  return s;
}

ManageApp ManageApp::create(LoadedConfig config, bool first_run, ManageServices services) {
  ManageApp app;
  app.services = std::move(services);
  app.config = std::move(config);

  // The save happens only when a fingerprint was filled; on failure it is logged, and the
  // in-memory copy keeps the filled fingerprints.
  if (backfill_hashes(app.config)) {
    if (auto saved = save_config(app.config.config()); !saved) {
      log::warn(T::manage, "补全配置 hash 后保存失败: {}", saved.error().message());
    }
  }

  // The selection starts on the active profile, or on none when the configuration names none.
  app.selected_id = app.config.active;
  app.dark = app.services.is_dark_mode ? app.services.is_dark_mode() : false;

  const ManageServices& s = app.services;
  log::debug(T::manage, "启动后台检测任务");
  // Each job captures its service by value, since app is moved out when create returns.
  app.update_rx = start_job<UpdateOutcome>(s.spawn, [check = s.check_update](OneshotSender<UpdateOutcome> tx) {
    update_check_job(check, std::move(tx));
  });

  using Detected = std::optional<DetectedSettings>;
  // There are three cases. A first run without profiles detects any settings, and a run with
  // profiles detects only settings no profile describes. A later run without profiles starts no
  // detection.
  if (first_run && app.config.profiles.empty()) {
    log::debug(T::manage, "启动迁移检测（首次运行）");
    app.migration_rx = start_job<Detected>(s.spawn, [detect = s.detect_current_settings](OneshotSender<Detected> tx) {
      detect_settings_job(detect, std::move(tx));
    });
  } else if (!app.config.profiles.empty()) {
    log::debug(T::manage, "启动迁移检测（检查未匹配）");
    app.migration_rx =
        start_job<Detected>(s.spawn, [detect = s.detect_current_settings,
                                      profiles = app.config.profiles](OneshotSender<Detected> tx) mutable {
          detect_unlisted_settings_job(detect, std::move(profiles), std::move(tx));
        });
  }

  using Residue = std::optional<ResidualModels>;
  app.residue_rx = start_job<Residue>(s.spawn, [detect = s.detect_residual_models](OneshotSender<Residue> tx) {
    residual_models_job(detect, std::move(tx));
  });

  // The id and the time are cached together, so notice_settings_change compares against the time
  // the id was computed for.
  app.active_id_cache = detect_active_profile_id(app.config.profiles);
  app.settings_mtime_cache = settings_json_mtime();
  // This matches the first-run detection's condition, so the welcome dialog opens exactly when
  // that detection runs.
  app.welcome_open = first_run && app.config.profiles.empty();
  return app;
}

bool dialog_open(const ManageApp& app) { return app.delete_dialog_open || app.welcome_open; }

bool content_shortcuts_enabled(const ManageApp& app) { return !app.sheet_open && !dialog_open(app); }

void notice_settings_change(ManageApp& app) {
  const fs::MTime t = settings_json_mtime();
  // An unchanged time leaves the cached id as it is and skips the detection.
  if (t == app.settings_mtime_cache) return;
  app.settings_mtime_cache = t;
  app.active_id_cache = detect_active_profile_id(app.config.profiles);
}

bool check_settings_file(ManageApp& app) {
  // Only the flag is set here; the recomputation waits for the start of the next frame.
  if (settings_json_mtime() == app.settings_mtime_cache) return false;
  app.settings_change_seen = true;
  return true;
}

bool background_result_waiting(const ManageApp& app) {
  // The frame takes the update check's and the leftover check's answer only; a detection or a
  // test that ended without one is taken too.
  const auto answered = [](const auto& rx) { return rx && rx->has_value(); };
  // answered needs a value in the channel, while over also accepts a thread that ended without
  // one. So a leftover check that ended silently never makes this true, which matches
  // take_residue_result.
  const auto over = [](const auto& rx) { return rx && rx->ready(); };
  return answered(app.update_rx) || answered(app.residue_rx) || over(app.migration_rx) || over(app.test_rx) ||
         over(app.form_test_rx);
}

// Each step polls once. Since push_banner inserts at the front, a residue banner taken in the same
// frame as an update banner ends up above it.
void apply_background_results(ManageApp& app) {
  take_update_result(app);
  take_detection_result(app);
  take_residue_result(app);
  take_test_result(app);
  take_form_test_result(app);
}

void manage_window_update(ManageApp& app) {
  // The settings change is taken first, so the cached active id is current before the results and
  // the panel use it.
  if (std::exchange(app.settings_change_seen, false)) notice_settings_change(app);
  apply_background_results(app);
  // Dark mode is read again every frame, so a change in the system theme is applied by the next
  // frame.
  app.dark = app.services.is_dark_mode ? app.services.is_dark_mode() : false;
  apply_window_style(app.dark);
  central_panel(app);
  // The dialogs are drawn after the panel, so they lie over it.
  if (app.delete_dialog_open) show_delete_dialog(app);
  if (app.welcome_open) show_welcome_dialog(app);
}

void refresh_active_id_cache(ManageApp& app, const std::vector<Profile>& profiles) {
  // The time is refreshed as well, so notice_settings_change does not repeat this detection for a
  // change already taken.
  app.settings_mtime_cache = settings_json_mtime();
  app.active_id_cache = detect_active_profile_id(profiles);
  log::debug(T::manage, "强制刷新配置窗口实际配置缓存: {}", debug_optional(app.active_id_cache));
}

std::string debug_optional(const std::optional<std::string>& value) {
  // An id abc is shown as Some("abc"), and no id is shown as None.
  return value ? fmt::format("Some({})", debug_quoted(*value)) : std::string("None");
}

std::string debug_pairs(const ResidualModels& pairs) {
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += ", ";
    // A pair ("A", "b") gives [("A", "b")], and an empty list gives [].
    out += fmt::format("({}, {})", debug_quoted(pairs[i].first), debug_quoted(pairs[i].second));
  }
  out += "]";
  return out;
}

}  // namespace vesk::ui
