// The application state the event loop drives: the tray, the management window when it is open,
// the receivers of menu commands and of a running tray test, and the handler's own copy of the
// configuration. Everything here runs on the main thread. The outside-change checks of
// profiles.toml and Claude Code's settings file run at most twice a second; a pass that skips
// them, and every pass while the window is open, has the loop wake when they fall due. The
// handler's own changes (a tray switch through put_profile_in_effect, a tray test's result) go
// through change_config, so they apply to what profiles.toml holds even when the check has not
// seen an outside edit yet.
#pragma once

#include <memory>
#include <optional>

#include "core/channel.h"
#include "core/doctor.h"
#include "core/profile.h"
#include "core/stored_config.h"
#include "platform/event_loop.h"
#include "ui/app_menu_command.h"
#include "ui/manage_window.h"
#include "ui/native_tray.h"
#include "ui/poll_cadence.h"

namespace vesk {

class App : public platform::EventHandler {
 public:
  App(NativeTray tray, StoredConfig config);
  ~App() override;

  void resumed(platform::EventLoop& loop) override;
  void about_to_wait(platform::EventLoop& loop) override;
  void window_event(platform::EventLoop& loop, platform::WindowId window, const platform::WindowEvent& event) override;

  void open_manage_window(platform::EventLoop& loop);
  void reload_config();
  void close_manage_window();

  // The steps of about_to_wait, in their order.
  void handle_tray_command(platform::EventLoop& loop);
  void poll_tray_test_result();
  void handle_app_menu_command(platform::EventLoop& loop);
  void check_config_file();
  void check_tray_refresh();

  void switch_profile_from_tray(const std::string& id);
  void start_tray_test();
  void start_update_check();

  NativeTray tray;
  std::unique_ptr<ui::ManageWindow> window;
  std::optional<Receiver<AppMenuCommand>> app_menu_rx;
  std::optional<OneshotReceiver<DiagnosisReport>> tray_test_rx;
  // The handler's copy; its version of profiles.toml is what the file check compares.
  StoredConfig config;
  bool open_window_on_first_run = false;
  bool app_menu_installed = false;
  // When the outside-change checks (the last two steps of about_to_wait) run.
  ui::PollCadence file_checks;
  // The last check found profiles.toml halfway through another program's write.
  bool config_file_unfinished = false;

 private:
  void open_or_focus_manage_window(platform::EventLoop& loop, bool first_run);
  void rebuild_tray();
  void end_tray_test();
};

}  // namespace vesk
