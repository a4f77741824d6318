#include "main/crash.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "main/logging.h"
#include "platform/alert.h"

namespace vesk {

void panic(std::string message, std::source_location where) { throw Panic(std::move(message), where); }

CrashInfo crash_info_of(const std::exception_ptr& error) {
  CrashInfo info;
  info.file = "<unknown>";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Panic& p) {
    info.message = p.what();
    info.file = p.where().file_name();
    info.line = p.where().line();
    info.column = p.where().column();
  } catch (const std::exception& e) {
    info.message = e.what();
  } catch (...) {
  }
  return info;
}

void crash_handler(const CrashInfo& crash) {
  const std::string message = crash.message.value_or("Unknown panic");
  const std::string location = fmt::format("{}:{}:{}", crash.file, crash.line, crash.column);
  log::error(log::target::app, "程序崩溃: {} at {}", message, location);
  const auto path = log_dir() / "vesk.log";
  show_fatal_error(fmt::format("vesk 遇到错误并需要关闭\n\n错误: {}\n位置: {}\n\n日志文件位置:\n{}", message, location,
                               fs::display(path)));
}

void install_crash_handler() {
  std::set_terminate([] {
    crash_handler(crash_info_of(std::current_exception()));
    std::_Exit(101);
  });
}

void show_fatal_error(std::string_view text) {
  platform::show_alert("vesk 错误", text, platform::AlertStyle::Warning);
}

}  // namespace vesk
