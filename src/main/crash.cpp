/*
 * Logs a crash and shows the alert naming the log file; uncaught exceptions reach it, then end the
 * process with status 101.
 */
#include "main/crash.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log_file.h"
#include "platform/alert.h"

namespace vesk {

void crash_handler(const CrashInfo& crash) {
  log_crash(crash);
  const auto path = log_file_path();
  show_fatal_error(fmt::format("vesk 遇到错误并需要关闭\n\n错误: {}\n位置: {}\n\n日志文件位置:\n{}",
                               crash.message_text(), crash.location(), fs::display(path)));
}

void install_crash_handler() {
  std::set_terminate([] {
    crash_handler(crash_info_of(std::current_exception()));
    // A terminate handler must not return; _Exit ends at once.
    std::_Exit(101);
  });
}

void show_fatal_error(std::string_view text) { platform::show_alert("vesk 错误", text, platform::AlertStyle::Warning); }

}  // namespace vesk
