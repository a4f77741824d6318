// One running vesk per user: an exclusive lock on a file in the configuration directory, taken
// at start before anything but the log is written. The kernel drops the lock with its holder, so
// a killed vesk never keeps the next one from starting.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace vesk {

inline constexpr const char* INSTANCE_LOCK_FILE = "vesk.lock";

enum class InstanceLock { Taken, HeldByAnother };

// Locks `lock_file` (created with mode 0600 when missing; its bytes and time never change).
// When taken, the descriptor stays open until the process ends; child processes do not inherit it.
[[nodiscard]] Result<InstanceLock> take_instance_lock(const std::filesystem::path& lock_file);

// The entry sequence's step: takes the lock in the log directory. True, after an INFO line, when
// another vesk holds it and this start must end. A lock that cannot be taken at all is a warning
// and does not stop the start.
[[nodiscard]] bool another_instance_running();

}  // namespace vesk
