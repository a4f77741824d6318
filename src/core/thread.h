// The one way the program starts a thread. Every body runs under the same guard: an exception
// that escapes it is reported as a crash in the log (no alert: alerts belong to the main thread)
// and ends that thread alone. What the body owned, a channel's sending end say, is gone with it,
// so whoever waits on that channel sees it close. A thread that cannot start is an error value
// with the system's reason; its body is then destroyed without having run.
#pragma once

#include <functional>
#include <thread>

#include "core/error.h"

namespace vesk {

using ThreadBody = std::move_only_function<void()>;

// How a part of the program starts its threads; tests replace it (a body run at once, kept for
// later, or refused).
using SpawnThread = std::function<Result<void>(ThreadBody)>;

// Starts the body on a thread that the caller joins.
[[nodiscard]] Result<std::thread> spawn_thread(ThreadBody body);

// Starts the body on a detached thread.
[[nodiscard]] Result<void> spawn_detached(ThreadBody body);

}  // namespace vesk
