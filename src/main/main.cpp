// The program's start: logging, Claude Code's onboarding flag, the profiles, the event loop and
// the tray, then the main thread belongs to the event loop.
#include <cstdlib>

#include "core/claude.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/log_file.h"
#include "core/paths.h"
#include "core/stored_config.h"
#include "core/updater.h"
#include "core/version.h"
#include "main/crash.h"
#include "main/instance_lock.h"
#include "platform/application.h"
#include "platform/event_loop.h"
#include "platform/heap.h"
#include "platform/main_queue.h"
#include "platform/main_thread.h"
#include "ui/app.h"
#include "ui/native_tray.h"

namespace {

using namespace vesk;
namespace T = log::target;

// A file that cannot be loaded (or is still being written) gives no profiles and no version: the
// tray's next look at the file reads it again, and nothing is saved over it unread.
StoredConfig startup_config() {
  auto loaded = load_stored_config();
  if (!loaded) return StoredConfig{};
  return std::move(*loaded);
}

void ensure_onboarding() {
  auto changed = ensure_onboarding_completed();
  if (!changed) log::warn(T::app, "配置 onboarding 状态失败: {}", changed.error().message());
  else if (*changed) log::info(T::app, "已自动配置 Claude Code onboarding 状态");
  else log::debug(T::app, "Claude Code onboarding 状态无需修改");
}

void sync_active_with_settings(LoadedConfig& config) {
  auto detected = detect_active_profile_id(config.profiles);
  if (!detected || config.active == detected) return;
  log::info(T::app, "检测到配置不一致，正在同步: {} -> {}", config.active.value_or("无"), *detected);
  config.active = *detected;
}

int startup_failure(const Error& e) {
  log::error(T::app, "程序启动失败: {}", e.message());
  show_fatal_error(fmt::format("程序启动失败:\n\n{}\n\n请查看日志文件获取详情", e.message()));
  return 0;
}

int run() {
  platform::set_heap_policy();
  install_crash_handler();
  if (auto logging = init_logging(); !logging) {
    log_to_stderr();
    show_fatal_error(fmt::format("日志初始化失败: {}", logging.error().message()));
    return 0;
  }
  log::info(T::app, "vesk v{} 启动中...", CURRENT_VERSION);
  const StartLock lock = take_start_lock();
  if (lock == StartLock::HeldByAnother) return 0;
  // Holding the lock, this start knows that no other vesk of the user is downloading, and this
  // one has not begun to: what a download directory still holds is a killed run's.
  if (lock == StartLock::Held) remove_leftover_update_downloads();
  if (platform::is_main_thread()) {
    platform::Application::shared().set_activation_policy(platform::ActivationPolicy::Accessory);
    platform::Application::shared().watch_appearance();
  }
  ensure_onboarding();
  if (auto dir = config_dir()) log::info(T::app, "配置目录: {}", fs::display(*dir));
  StoredConfig config = startup_config();
  log::info(T::app, "已加载 {} 个配置档案", config.profiles.size());
  sync_active_with_settings(config);

  auto loop = platform::EventLoop::create();
  if (!loop) return startup_failure(loop.error());
  (*loop)->set_control_flow(platform::ControlFlow::Wait);
  auto tray = create_tray(config);
  if (!tray) return startup_failure(tray.error());

  App app(std::move(*tray), std::move(config));
  try {
    (*loop)->run(app);
  } catch (...) {
    crash_handler(crash_info_of(std::current_exception()));
    std::_Exit(101);
  }
  return 0;
}

}  // namespace

int main() { return run(); }
