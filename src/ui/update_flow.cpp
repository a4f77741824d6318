/*
 * Runs the update check and the downloads on worker threads that reach the main thread only
 * through its queue. check_update_flow checks, asks on the main queue whether to download, claims
 * DOWNLOAD_IN_PROGRESS and starts a detached thread for background_download_and_install; that
 * thread and the window's download share download_and_install. Each flag is cleared by a
 * ClearOnExit made at the top of the flow it guards, so every return path clears it.
 */
#include "ui/update_flow.h"

#include <utility>

#include "core/channel.h"
#include "core/log.h"
#include "core/version.h"
#include "platform/alert.h"
#include "platform/main_queue.h"
#include "platform/main_thread.h"

namespace vesk {

std::atomic<bool> CHECK_IN_PROGRESS{false};
// Set by check_update_flow before it spawns a download, and cleared when that download thread ends
// or fails to start.
std::atomic<bool> DOWNLOAD_IN_PROGRESS{false};

namespace {

namespace T = log::target;
using platform::AlertStyle;

// Stores false in the flag when the scope ends, however it ends.
class ClearOnExit {
 public:
  explicit ClearOnExit(std::atomic<bool>& flag) : flag_(flag) {}
  ~ClearOnExit() { flag_.store(false); }
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// Posts without waiting: the strings move into the work item, which shows the alert whenever the
// main queue runs it.
void post_notice(std::string title, std::string text, AlertStyle style) {
  platform::main_queue::post(
      [title = std::move(title), text = std::move(text), style] { platform::show_alert(title, text, style); });
}

// Runs the question on the main queue, the flow thread waiting meanwhile, and receives its
// answer once. The work item owns the sending end and drops it once it has run, so an item that
// ends without answering (or never runs) shows up as a failed receive.
template <class Question>
bool ask_on_main(Question question) {
  auto [tx, rx] = oneshot<bool>();
  try {
    platform::main_queue::sync([question = std::move(question), tx = std::move(tx)]() mutable {
      // Moving the sender into a local ties its end to this run of the item, so it is dropped even
      // when question() throws.
      OneshotSender<bool> sender = std::move(tx);
      sender.send(question());
    });
  } catch (...) {
    // The item failed or was dropped; the receive below tells.
  }
  // sync has returned by now, so a non-blocking receive suffices: an answer that was sent is
  // already there.
  auto answer = rx.try_recv();
  if (!answer) {
    log::error(T::platform, "主线程同步调度失败，应用状态异常");
    return false;
  }
  return *answer;
}

bool ask(const char* title, const std::string& message, std::vector<std::string> buttons) {
  const auto response = platform::run_alert(title, message, AlertStyle::Informational, std::move(buttons));
  // True only for the first button: with {"下载", "取消"} a click on 下载 gives true.
  return response == platform::ALERT_FIRST_BUTTON_RETURN;
}

// The steps both downloads share, with the start line of each.
void download_and_install(VersionInfo info, const UpdateOperations& ops, std::string_view start_line) {
  log::info(T::platform, "{}{}", start_line, info.version);
  auto image = ops.download_update(info);
  if (!image) {
    log::error(T::platform, "下载失败: {}", image.error().message());
    alert_download_failed(image.error().message());
    return;
  }
  log::info(T::platform, "下载完成: {}", image->string());
  // Nothing comes back to an image that was not installed: a later install downloads anew.
  if (!confirm_install_on_main()) {
    log::info(T::platform, "用户选择稍后安装");
    ops.discard_update_image(*image);
    return;
  }
  // A failed install discards the image before alerting; a successful one leaves nothing more to
  // do here.
  auto installed = ops.install_update(*image);
  if (!installed) {
    log::error(T::platform, "安装失败: {}", installed.error().message());
    ops.discard_update_image(*image);
    alert_install_failed(installed.error().message());
  }
}

}  // namespace

// Each operation forwards to the free function of the same name; spawn starts detached threads.
UpdateOperations system_update_operations() {
  UpdateOperations ops;
  ops.check_update = [] { return vesk::check_update(); };
  ops.download_update = [](const VersionInfo& info) { return vesk::download_update(info); };
  ops.install_update = [](const std::filesystem::path& image) { return vesk::install_update(image); };
  ops.discard_update_image = [](const std::filesystem::path& image) { vesk::discard_update_image(image); };
  ops.spawn = spawn_detached;
  return ops;
}

void alert_up_to_date(std::string text) { post_notice("已是最新版本", std::move(text), AlertStyle::Informational); }
void alert_check_failed(std::string text) { post_notice("检查更新失败", std::move(text), AlertStyle::Warning); }
void alert_download_failed(std::string text) { post_notice("下载失败", std::move(text), AlertStyle::Warning); }
void alert_install_failed(std::string text) { post_notice("安装失败", std::move(text), AlertStyle::Warning); }

bool ask_download_confirmation(const std::string& current, const std::string& latest) {
  // Off the main thread no alert is shown and the answer is no.
  if (!platform::is_main_thread()) return false;
  return ask("发现新版本", "当前版本: " + current + "\n最新版本: " + latest + "\n\n是否立即下载新版本?",
             {"下载", "取消"});
}

bool ask_install_confirmation() {
  if (!platform::is_main_thread()) return false;
  return ask("确认安装更新", "新版本已下载完成\n安装过程中应用将重启\n\n是否立即安装?", {"立即安装", "稍后安装"});
}

bool confirm_install_on_main() {
  return ask_on_main([] { return ask_install_confirmation(); });
}

void check_update_flow() { check_update_flow(system_update_operations()); }

void check_update_flow(const UpdateOperations& ops) {
  // Created first so that every return below, including the early ones, clears the flag.
  ClearOnExit clear(CHECK_IN_PROGRESS);
  log::info(T::platform, "开始检查更新");
  auto checked = ops.check_update();
  if (!checked) {
    log::warn(T::platform, "检查更新失败: {}", checked.error().message());
    alert_check_failed(checked.error().message());
    return;
  }
  // An empty optional means no newer version was found.
  if (!*checked) {
    alert_up_to_date(std::string("当前版本 ") + CURRENT_VERSION + " 已是最新");
    return;
  }
  VersionInfo info = std::move(**checked);
  log::info(T::platform, "发现新版本: {}", info.version);
  // The captures are copies, since the question runs on the main thread while this frame waits.
  const bool yes = ask_on_main([current = std::string(CURRENT_VERSION), latest = info.version] {
    return ask_download_confirmation(current, latest);
  });
  if (!yes) {
    log::info(T::platform, "用户取消下载");
    return;
  }
  log::info(T::platform, "用户确认下载新版本");
  // exchange returns the old value, so of two flows that reach here only the first sees false and
  // goes on.
  if (DOWNLOAD_IN_PROGRESS.exchange(true)) {
    log::debug(T::platform, "下载已在进行中，忽略重复请求");
    return;
  }
  // ops is copied into the thread, which outlives this call.
  auto started =
      ops.spawn([info = std::move(info), ops]() mutable { background_download_and_install(std::move(info), ops); });
  if (!started) {
    // No thread was started, so none will clear the flag.
    DOWNLOAD_IN_PROGRESS.store(false);
    log::error(T::platform, "无法启动下载线程: {}", started.error().message());
    return;
  }
  log::info(T::platform, "下载已在后台进行中...");
}

void background_download_and_install(VersionInfo info) {
  background_download_and_install(std::move(info), system_update_operations());
}

void background_download_and_install(VersionInfo info, const UpdateOperations& ops) {
  ClearOnExit clear(DOWNLOAD_IN_PROGRESS);
  download_and_install(std::move(info), ops, "开始后台下载更新: v");
}

namespace ui {

void download_and_install_from_window(VersionInfo info) {
  download_and_install_from_window(std::move(info), system_update_operations());
}

// Touches no progress flag, so it can run alongside a background download.
void download_and_install_from_window(VersionInfo info, const UpdateOperations& ops) {
  download_and_install(std::move(info), ops, "开始下载更新: v");
}

}  // namespace ui
}  // namespace vesk
