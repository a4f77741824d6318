// The main queue: blocks posted from any thread and run, in posting order, on the main thread by
// the event loop at the start of its next turn. Every post wakes the loop. A synchronous post
// waits until its block has run (on the main thread it runs at once).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/main_thread.h"

namespace vesk::platform {
namespace main_queue {

using Block = std::move_only_function<void()>;

// Queues the block for the main thread and wakes the event loop. Any thread. A block that throws
// is logged and the queue goes on with the next one.
void post(Block block);

// Runs the blocks that were queued when the call began (not those they post themselves) and
// returns how many ran. The event loop calls it once per turn; main thread only.
std::size_t run_pending();

// Number of blocks waiting (a snapshot; other threads may be posting).
[[nodiscard]] std::size_t pending_count();

// Thrown by `sync` when its block was dropped without running (only while the process ends).
struct BlockDropped : std::exception {
  [[nodiscard]] const char* what() const noexcept override { return "main-queue block dropped"; }
};

namespace detail {
// Posts the block and waits until it has run. False when it was dropped without running.
bool post_and_wait(Block block);
}  // namespace detail

// Runs `f` on the main thread and returns its result; waits for it when called elsewhere. An
// exception thrown by `f` is rethrown to the caller.
template <class F>
std::invoke_result_t<F&> sync(F&& f) {
  using R = std::invoke_result_t<F&>;
  if (is_main_thread()) return f();
  std::exception_ptr error;
  if constexpr (std::is_void_v<R>) {
    const bool ran = detail::post_and_wait([&] {
      try {
        f();
      } catch (...) {
        error = std::current_exception();
      }
    });
    if (!ran) throw BlockDropped{};
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<R> result;
    const bool ran = detail::post_and_wait([&] {
      try {
        result.emplace(f());
      } catch (...) {
        error = std::current_exception();
      }
    });
    if (!ran) throw BlockDropped{};
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
}

}  // namespace main_queue
}  // namespace vesk::platform
