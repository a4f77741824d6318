#include "ui/app.h"

#include <chrono>
#include <cstdlib>

#include "core/claude.h"
#include "core/log.h"
#include "core/profiles_store.h"
#include "core/put_in_effect.h"
#include "core/test_report.h"
#include "core/thread.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/main_queue.h"
#include "platform/main_thread.h"
#include "platform/wake.h"
#include "ui/about_panel.h"
#include "ui/app_menu.h"
#include "ui/test_result.h"
#include "ui/update_flow.h"

namespace vesk {
namespace {

namespace T = log::target;

// How long "退出" may wait for the bus to take what it still has to send.
constexpr std::chrono::milliseconds QUIT_FLUSH_LIMIT{100};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

App::App(NativeTray t, StoredConfig c) : tray(std::move(t)), config(std::move(c)) {
  open_window_on_first_run = config.first_run;
}

App::~App() = default;

void App::resumed(platform::EventLoop& loop) {
  log::info(T::ui, "应用已启动，托盘图标已就绪");
  if (!app_menu_installed) {
    auto [sender, receiver] = channel<AppMenuCommand>();
    app_menu_sender() = std::move(sender);
    app_menu_rx = std::move(receiver);
    if (platform::is_main_thread()) install_app_menu();
    app_menu_installed = true;
  }
  if (open_window_on_first_run) {
    log::info(T::ui, "检测到首次运行，自动打开配置窗口");
    open_or_focus_manage_window(loop, true);
    open_window_on_first_run = false;
  }
}

void App::about_to_wait(platform::EventLoop& loop) {
  handle_tray_command(loop);
  poll_tray_test_result();
  handle_app_menu_command(loop);
  const bool checking = file_checks.take();
  if (checking) {
    check_config_file();
    check_tray_refresh();
  }
  if (window) ui::manage_window_before_wait(*window, loop, checking);
  about_panel_before_wait(loop);
  // A check skipped in this pass is owed, and so is one that met a file being written; an open
  // window checks twice a second.
  if (window || !checking || config_file_unfinished) loop.wake_at(file_checks.next_due());
}

void App::window_event(platform::EventLoop& loop, platform::WindowId id, const platform::WindowEvent& event) {
  if (about_panel_window_event(loop, id, event)) return;
  if (!window || window->id() != id) return;
  if (ui::manage_window_event(*window, loop, event)) close_manage_window();
}

void App::handle_tray_command(platform::EventLoop& loop) {
  auto command = tray.command_rx.try_recv();
  if (!command) return;
  std::visit(Overloaded{
                 [&](const tray_command::SwitchProfile& s) { switch_profile_from_tray(s.id); },
                 [&](const tray_command::OpenConfig&) { open_manage_window(loop); },
                 [&](const tray_command::TestActive&) { start_tray_test(); },
                 [&](const tray_command::Quit&) {
                   // The tray host waits for the answer to its click: it leaves before the process ends.
                   if (tray.status_item) tray.status_item->flush(QUIT_FLUSH_LIMIT);
                   platform::Application::terminate();
                 },
             },
             *command);
}

void App::end_tray_test() {
  if (tray.test_item) {
    tray.test_item->set_title("测试");
    tray.test_item->set_enabled(true);
  }
  tray_test_rx.reset();
}

void App::poll_tray_test_result() {
  if (!tray_test_rx) return;
  auto report = tray_test_rx->try_recv();
  if (report.empty()) return;
  if (report.disconnected()) {
    // The test thread ended without a report: give the item back instead of waiting forever.
    log::warn(T::ui, "托盘测试未返回结果，已结束");
    end_tray_test();
    return;
  }
  log::info(T::ui, "托盘测试完成: {}", report->profile_id);
  DiagnosisReport finished = std::move(*report);
  end_tray_test();
  apply_test_result(config, T::ui, finished.profile_id, finished);
  // The menu and an open window's copy take the save in this same pass.
  file_checks.make_due();
}

void App::handle_app_menu_command(platform::EventLoop& loop) {
  if (!app_menu_rx) return;
  auto command = app_menu_rx->try_recv();
  if (!command) return;
  switch (*command) {
    case AppMenuCommand::OpenPreferences: open_manage_window(loop); break;
    case AppMenuCommand::CheckUpdate: start_update_check(); break;
  }
}

void App::start_update_check() {
  if (CHECK_IN_PROGRESS.exchange(true)) {
    log::debug(T::platform, "更新检查已在进行中，忽略重复请求");
    return;
  }
  // The flow clears the flag however it ends; a thread that cannot start never runs it.
  if (auto started = spawn_detached([] { check_update_flow(); }); !started) {
    CHECK_IN_PROGRESS.store(false);
    log::error(T::platform, "无法启动更新检查线程: {}", started.error().message());
  }
}

void App::check_config_file() {
  const FileFollow followed = follow_config_file(config, T::ui);
  // A file another program is still writing is looked at again when the next check falls due,
  // so that the menu shows its whole version soon after the writer is done.
  config_file_unfinished = followed == FileFollow::Unfinished;
  if (followed == FileFollow::Reloaded) rebuild_tray_menu(tray, config);
}

void App::rebuild_tray() {
  log::debug(T::ui, "检测到 settings.json 变化，更新托盘菜单");
  rebuild_tray_menu(tray, config);
  if (window) ui::refresh_active_id_cache(window->app(), config.profiles);
}

void App::check_tray_refresh() {
  // A file another program is still writing changed nothing in the copy the menu shows: the menu
  // keeps showing the last whole version, which rebuilds it when it loads.
  auto profiles_mtime = profiles_toml_mtime();
  if (!config_file_unfinished && profiles_mtime != tray.profiles_mtime) {
    tray.profiles_mtime = profiles_mtime;
    rebuild_tray();
    return;
  }
  if (config.profiles.size() != tray.profile_count) {
    rebuild_tray();
    return;
  }
  auto settings_mtime = settings_json_mtime();
  if (settings_mtime == tray.settings_mtime) return;
  tray.settings_mtime = settings_mtime;
  if (detect_active_profile_id(config.profiles) != tray.detected_active_id) rebuild_tray();
}

void App::switch_profile_from_tray(const std::string& id) {
  const Profile* clicked = find_profile(config.profiles, id);
  const std::string name = clicked != nullptr ? clicked->name : id;
  // The id is looked up in what profiles.toml holds now: an outside edit that the check has not
  // seen yet is kept, and a profile removed by it is not switched to.
  const EffectOutcome done = put_profile_in_effect(
      config, T::ui, [&](LoadedConfig& c) { return set_active_profile(c, id); },
      ProfileEffect{
          .profile = [](const LoadedConfig& c) { return active_profile(c); },
          .write = write_claude_settings,
          .write_failed =
              [](const Error& e) {
                log::error(T::ui, "写入配置失败: {}", e.message());
                return true;
              },
          .save_failed = [](const Error& e) { log::error(T::ui, "保存配置失败: {}", e.message()); },
          .name = name,
      });
  // This pass's checks bring an open window's copy up to the save, and rebuild the menu when the
  // file had changed outside (also when the id was gone from it).
  file_checks.make_due();
  if (!done.changed) return;
  rebuild_tray_menu(tray, config);
  if (window) ui::refresh_active_id_cache(window->app(), config.profiles);
}

void App::start_tray_test() {
  if (tray_test_rx) {
    log::debug(T::ui, "测试已在进行中，忽略重复请求");
    return;
  }
  auto id = detect_active_profile_id(config.profiles);
  const Profile* found = id ? find_profile(config.profiles, *id) : nullptr;
  if (found == nullptr) {
    platform::show_alert("无活动配置", "请先选择或创建一个配置档案", platform::AlertStyle::Warning);
    return;
  }
  Profile profile = *found;
  if (profile.auth_channel == AuthChannel::AnthropicSubscription ||
      profile.auth_channel == AuthChannel::AnthropicManualOAuth) {
    log::debug(T::ui, "订阅模式无法测试");
    platform::show_alert(
        "订阅模式",
        "订阅模式的凭证由官方管理，vesk 无法验证，因此不支持测试功能。\n\n如需测试，请使用「API Key」模式。",
        platform::AlertStyle::Informational);
    return;
  }
  log::info(T::ui, "启动异步托盘测试: {}", profile.name);
  if (tray.test_item) {
    tray.test_item->set_title("测试中...");
    tray.test_item->set_enabled(false);
  }
  // The report's arrival wakes the loop, so that its alert appears at once.
  tray_test_rx = spawn_profile_test(profile, {}, [] { platform::wake_event_loop(); });
}

void App::open_manage_window(platform::EventLoop& loop) { open_or_focus_manage_window(loop, false); }

void App::open_or_focus_manage_window(platform::EventLoop& loop, bool first_run) {
  if (window) {
    ui::focus_manage_window(*window);
    return;
  }
  window = ui::open_manage_window(loop, config, first_run);
}

void App::reload_config() {
  // Whatever the file holds replaces the handler's copy, also the version the copy holds already
  // (what only the copy had goes). A version still being written is waited for as long as a change
  // would wait, and else taken at a later check.
  config.held.known = false;
  const FileFollow followed = follow_config_file(config, {}, WHOLE_VERSION_WAIT);
  config_file_unfinished = followed == FileFollow::Unfinished;
  if (followed == FileFollow::Reloaded) rebuild_tray_menu(tray, config);
}

void App::close_manage_window() {
  if (auto closing = std::move(window)) closing->destroy_gl();
  reload_config();
}

}  // namespace vesk
