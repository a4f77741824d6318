// The process-wide crash handler, which logs a crash and, on the main thread, tells the user, and
// the alert for fatal start-up conditions. Crashes themselves are core/crash.h.
#pragma once

#include <string_view>

#include "core/crash.h"

namespace vesk {

// Logs the crash line and, on the main thread, shows the crash alert naming the log file.
void crash_handler(const CrashInfo& crash);

// Replaces the default handler of uncaught exceptions by crash_handler.
void install_crash_handler();

// The alert of fatal conditions: title "vesk 错误", warning style, main thread only.
void show_fatal_error(std::string_view text);

}  // namespace vesk
