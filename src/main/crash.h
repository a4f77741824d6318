// Crashes: unrecoverable internal errors with a message and the place they were raised, the
// process-wide handler that logs them and, on the main thread, tells the user, and the alert for
// fatal start-up conditions.
#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace vesk {

// Raised by `panic`; carries its message and where it was raised.
class Panic : public std::exception {
 public:
  Panic(std::string message, std::source_location where) : message_(std::move(message)), where_(where) {}
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }
  [[nodiscard]] const std::source_location& where() const { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

struct CrashInfo {
  std::optional<std::string> message;  // none: "Unknown panic"
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
};

// What a caught exception says about the crash.
[[nodiscard]] CrashInfo crash_info_of(const std::exception_ptr& error);

// Logs "程序崩溃: {message} at {file}:{line}:{column}" and, on the main thread, shows the crash
// alert naming the log file.
void crash_handler(const CrashInfo& crash);

// Replaces the default handler of uncaught exceptions by crash_handler.
void install_crash_handler();

// The alert of fatal conditions: title "vesk 错误", warning style, main thread only.
void show_fatal_error(std::string_view text);

}  // namespace vesk
