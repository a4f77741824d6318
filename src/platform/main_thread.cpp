/*
 * Tells the main thread apart: only the initial thread's id equals the process id.
 */
#include "platform/main_thread.h"

#include <unistd.h>

namespace vesk::platform {

bool is_main_thread() { return ::gettid() == ::getpid(); }

}  // namespace vesk::platform
