// The main-thread test: the one question every main-thread-only entry asks first. Kept apart from
// the main queue and the event loop so that the display, the loop and the queue can all ask it
// without including one another.
#pragma once

namespace vesk::platform {

// True on the process's initial thread.
[[nodiscard]] bool is_main_thread();

}  // namespace vesk::platform
