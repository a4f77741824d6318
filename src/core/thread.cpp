#include "core/thread.h"

#include <exception>
#include <system_error>

#include "core/crash.h"

namespace vesk {
namespace {

// The body itself is destroyed when this returns, after the crash line.
void run_guarded(ThreadBody body) noexcept {
  try {
    body();
  } catch (...) {
    try {
      log_crash(crash_info_of(std::current_exception()));
    } catch (...) {
      // Nothing is left to report with; the thread ends all the same.
    }
  }
}

}  // namespace

Result<std::thread> spawn_thread(ThreadBody body) {
  try {
    return std::thread([body = std::move(body)]() mutable { run_guarded(std::move(body)); });
  } catch (const std::system_error& e) {
    // The thread's copy of the body is already gone with it.
    return fail(e.code().message());
  }
}

Result<void> spawn_detached(ThreadBody body) {
  VESK_TRY(auto thread, spawn_thread(std::move(body)));
  thread.detach();
  return {};
}

}  // namespace vesk
