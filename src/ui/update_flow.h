// The user's side of updating: the worker-thread flows that check, ask, download, ask again and
// install, and the alerts they show. The flows reach the screen only through the main queue:
// notices are posted, questions run synchronously there and answer over a one-shot channel of
// their own. CHECK_IN_PROGRESS guards the update-check thread (the event loop swaps it on, the
// check clears it last), DOWNLOAD_IN_PROGRESS the one background download; the window's banner
// download is guarded by neither. Every line is logged under log::target::platform.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/thread.h"
#include "core/updater.h"

namespace vesk {

extern std::atomic<bool> CHECK_IN_PROGRESS;
extern std::atomic<bool> DOWNLOAD_IN_PROGRESS;

// The update operations and the thread starter the flows use; tests replace them.
struct UpdateOperations {
  std::function<Result<std::optional<VersionInfo>>()> check_update;
  std::function<Result<std::filesystem::path>(const VersionInfo&)> download_update;
  std::function<Result<void>(const std::filesystem::path&)> install_update;
  // Removes an image that was downloaded and then not installed.
  std::function<void(const std::filesystem::path&)> discard_update_image;
  // Starts a detached thread; an error when none can start.
  SpawnThread spawn;
};
[[nodiscard]] UpdateOperations system_update_operations();

// The body of the update-check thread: check, then ask whether to download and start the
// background download. Stores false in CHECK_IN_PROGRESS as its last step, on every path.
void check_update_flow();
void check_update_flow(const UpdateOperations& ops);

// Download, ask whether to install now, install. An image that is not installed (the answer is
// "later", or the install stops) is discarded. Stores false in DOWNLOAD_IN_PROGRESS last.
void background_download_and_install(VersionInfo info);
void background_download_and_install(VersionInfo info, const UpdateOperations& ops);

// Notices, posted to the main queue (each shows one alert there).
void alert_up_to_date(std::string text);
void alert_check_failed(std::string text);
void alert_download_failed(std::string text);
void alert_install_failed(std::string text);

// The questions, asked on the main thread (no alert and false elsewhere); true only for the
// first button.
[[nodiscard]] bool ask_download_confirmation(const std::string& current, const std::string& latest);
[[nodiscard]] bool ask_install_confirmation();
// The flow's side of the install question: runs it on the main queue and waits for the answer.
// An answer that never comes is logged as an error and gives false.
[[nodiscard]] bool confirm_install_on_main();

}  // namespace vesk

namespace vesk::ui {

// The update banner's download, on a thread of its own: download, ask whether to install now,
// install. Not guarded against a background download running at the same time.
void download_and_install_from_window(VersionInfo info);
void download_and_install_from_window(VersionInfo info, const UpdateOperations& ops);

}  // namespace vesk::ui
