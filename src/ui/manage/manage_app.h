// The management window's state, ManageApp, its services and the rules that change it outside
// any view (the banner list, the settings file's change, the caches). ManageApp is the whole
// state of the open window: its own copy of the configuration, the selection, the form, the
// dialogs, the banners, the receivers of its background jobs and tests, and the cache of the
// profile Claude Code's settings describe. Its logic is plain C++ callable without a window;
// the frame (manage_frame.h) and the views only lay out widgets and call it. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/claude.h"
#include "core/doctor.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/profile.h"
#include "core/stored_config.h"
#include "core/thread.h"
#include "core/updater.h"
#include "ui/manage/banners.h"
#include "ui/manage/detections.h"
#include "ui/manage/edit_form.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/window_clock.h"

namespace vesk::ui {

// The window's ties to the rest of the program. The defaults are the real ones; tests replace
// any of them (a synchronous spawn, fake detections, a recorded alert).
struct ManageServices {
  // Runs one background job on a detached thread of its own; an error when none can start (the
  // job is then dropped unrun).
  SpawnThread spawn;
  std::function<UpdateOutcome()> check_update;
  std::function<Result<std::optional<DetectedSettings>>()> detect_current_settings;
  std::function<std::optional<ResidualModels>()> detect_residual_models;
  std::function<OneshotReceiver<DiagnosisReport>(const Profile&)> spawn_profile_test;
  // Stores a finished test in the configuration, saves it and shows the report (none: the
  // program's own, through the window's path of changes).
  std::function<void(StoredConfig& config, const std::string& id, const DiagnosisReport& report)> apply_test_result;
  // A modal alert with one button "好".
  std::function<void(const std::string& title, const std::string& text, bool informational)> show_ok_alert;
  // Downloads and installs a newer version; called on a thread of its own.
  std::function<void(VersionInfo info)> download_and_install;
  std::function<bool()> is_dark_mode;

  // ---- the edit form and the clipboard shortcuts ----
  // A modal alert with the default button (the form test's "无法测试").
  std::function<void(const std::string& title, const std::string& text, bool informational)> show_alert;
  // Opens a web page (the form's help links).
  std::function<void(std::string_view url)> open_url;
  // The system clipboard: whether it can be opened, its text (none when it holds none), and a
  // write of one text (false when refused).
  std::function<bool()> clipboard_available;
  std::function<std::optional<std::string>()> read_clipboard;
  std::function<bool(const std::string&)> write_clipboard;
};

[[nodiscard]] ManageServices default_manage_services();

// The inline message of the edit form.
struct FormNotice {
  std::string text;
  std::optional<std::chrono::steady_clock::time_point> shown_at;
  bool visible = false;
  bool success = false;
};

// Outcome of the last test started from the edit form.
enum class FormTestStatus : std::uint8_t { Pass = 0, Warn = 1, Fail = 2, None = 3 };

struct ManageApp {
  // Builds the state of a window that opens on a copy of the handler's configuration: fills
  // missing fingerprints (one save when any was filled; the copy is brought up to profiles.toml
  // first), starts the update check, the detection of unlisted settings (or, at a first run
  // without profiles, of any settings) and the leftover-model check, and computes the caches.
  [[nodiscard]] static ManageApp create(StoredConfig config, bool first_run,
                                        ManageServices services = default_manage_services());

  ManageApp(ManageApp&&) = default;
  ManageApp& operator=(ManageApp&&) = default;
  ManageApp(const ManageApp&) = delete;
  ManageApp& operator=(const ManageApp&) = delete;

  EditForm form;
  std::optional<OneshotReceiver<std::optional<DetectedSettings>>> migration_rx;
  std::optional<OneshotReceiver<std::optional<ResidualModels>>> residue_rx;
  std::optional<OneshotReceiver<UpdateOutcome>> update_rx;
  std::optional<OneshotReceiver<DiagnosisReport>> test_rx;
  std::optional<OneshotReceiver<DiagnosisReport>> form_test_rx;
  // The window's own copy; it follows profiles.toml at the file check (window_config.h).
  StoredConfig config;
  // The copy's reloads that the selection and the caches have followed.
  std::uint64_t reloads_taken = 0;
  FormNotice form_notice;
  std::vector<Banner> banners;  // newest first
  std::vector<std::string> dismissed_banner_ids;
  std::size_t max_banners = 5;
  std::map<std::string, std::string> field_errors;
  std::optional<std::string> selected_id;
  // The selection as the list last brought it into view, by id and place. While the selection
  // stands elsewhere (moved by the keyboard, a save or a reload) the list scrolls it into view;
  // a click and the wheel leave the scroll to the user.
  struct ShownSelection {
    std::string id;
    std::size_t index = 0;
    bool operator==(const ShownSelection&) const = default;
  };
  std::optional<ShownSelection> list_shown_selection;
  std::optional<std::string> pending_delete_id;
  unsigned delete_focus = 0;  // 0 "取消", 1 "删除"
  bool welcome_open = false;
  bool detection_done = false;
  bool delete_dialog_open = false;
  std::optional<DetectedSettings> pending_migration;
  std::optional<ResidualModels> residue;
  std::optional<VersionInfo> update_info;
  std::optional<std::string> active_id_cache;
  fs::MTime settings_mtime_cache;
  // The check between frames (at most twice a second) saw the settings file's time differ from
  // settings_mtime_cache: the next frame's first step takes the change.
  bool settings_change_seen = false;
  std::optional<std::string> testing_id;
  bool form_testing = false;
  FormTestStatus form_test_status = FormTestStatus::None;
  bool reveal_credential = false;
  bool sheet_open = false;
  bool dark = false;
  bool models_expanded = false;

  // ---- the edit form's test, tied to what it tested and to the sheet it ran in ----
  // Fingerprint of the values the last form test ran on: a save keeps the test's outcome only
  // for a profile with this fingerprint.
  std::optional<std::string> form_tested_hash;
  // Closes of the sheet so far, and the count a running form test started under: a report that
  // arrives after its sheet closed is shown but never reaches a later form.
  std::uint64_t sheet_closes = 0;
  std::uint64_t form_test_sheet = 0;

  // This frame's key presses: filled by the host before the frame, emptied after it.
  KeyQueue keys;
  WindowClock clock;
  ManageServices services;

 private:
  ManageApp() = default;
};

// A dialog (delete or welcome) is up: it takes the keyboard and lies above everything else.
[[nodiscard]] bool dialog_open(const ManageApp& app);
// The keyboard shortcuts that act on the content or open the sheet (Ctrl+V, Ctrl+N, Ctrl+E...)
// are on only while neither the sheet nor a dialog is open.
[[nodiscard]] bool content_shortcuts_enabled(const ManageApp& app);

// The first step of the per-frame update, before the background results (job_results.h): the
// settings file's change, taken into the cache of the profile in effect.
void notice_settings_change(ManageApp& app);

// Between frames, the outside-change check of Claude Code's settings file: true (and
// settings_change_seen set) when its time differs from the one the cache was computed for.
bool check_settings_file(ManageApp& app);

// ---- the banners ----

// Adds a banner at the front. A persistent banner is dropped when its id was dismissed or is
// already listed; timed banners are always added.
void push_banner(ManageApp& app, Banner banner);
// The banners drawn this frame: the first max_banners of the live ones (newest first).
[[nodiscard]] std::vector<Banner> visible_banners(const ManageApp& app);
// The close button of a banner: removes it and remembers its id as dismissed.
void close_banner(ManageApp& app, const std::string& id);

// Recomputes the cache of the profile in effect from the caller's profile list (the event-loop
// handler calls it after rebuilding the tray menu while the window is open).
void refresh_active_id_cache(ManageApp& app, const std::vector<Profile>& profiles);

// The optional id as the log lines show it: Some("id") or None.
[[nodiscard]] std::string debug_optional(const std::optional<std::string>& value);
// The leftover pairs as the log lines show them: [("KEY", "value"), ...].
[[nodiscard]] std::string debug_pairs(const ResidualModels& pairs);

}  // namespace vesk::ui
