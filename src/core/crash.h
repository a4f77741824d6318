// Crashes: unrecoverable internal errors with a message and the place they were raised, what a
// caught exception tells about one, and the crash line that reports it in the log. The entry
// sequence's handler and every thread the program starts report crashes through this.
#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string>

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

  // The message, or "Unknown panic" without one.
  [[nodiscard]] std::string message_text() const;
  // "{file}:{line}:{column}".
  [[nodiscard]] std::string location() const;
};

// What a caught exception says about the crash.
[[nodiscard]] CrashInfo crash_info_of(const std::exception_ptr& error);

// The crash's ERROR line, on whatever thread crashed.
void log_crash(const CrashInfo& crash);

}  // namespace vesk
