/*
 * Turns unrecoverable internal failures into crash reports. panic throws a Panic carrying its
 * message and source location; crash_info_of rethrows a captured exception to recover those
 * details; log_crash writes one ERROR line from the result.
 */
#include "core/crash.h"

#include <fmt/format.h>

#include "core/log.h"

namespace vesk {

void panic(std::string message, std::source_location where) { throw Panic(std::move(message), where); }

std::string CrashInfo::message_text() const { return message.value_or("Unknown panic"); }

std::string CrashInfo::location() const { return fmt::format("{}:{}:{}", file, line, column); }

CrashInfo crash_info_of(const std::exception_ptr& error) {
  CrashInfo info;
  // Stays "<unknown>" unless the exception is a Panic; the same holds for a null exception_ptr,
  // which is never rethrown.
  info.file = "<unknown>";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Panic& p) {
    info.message = p.what();
    info.file = p.where().file_name();
    info.line = p.where().line();
    info.column = p.where().column();
  } catch (const std::exception& e) {
    // A standard exception gives its message but no location, so line and column stay 0.
    info.message = e.what();
  } catch (...) {
  }
  return info;
}

void log_crash(const CrashInfo& crash) {
  log::error(log::target::app, "程序崩溃: {} at {}", crash.message_text(), crash.location());
}

}  // namespace vesk
