// One running vesk per user: an exclusive lock on a file in the configuration directory, taken
// at start before anything but the log is written. The kernel drops the lock with its holder, so
// a killed vesk never keeps the next one from starting.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace vesk {

inline constexpr const char* INSTANCE_LOCK_FILE = "vesk.lock";

enum class InstanceLock { Taken, HeldByAnother };

// Locks `lock_file` (created with mode 0600 when missing; its bytes and time never change). Only
// a regular file is locked; anything else at the path (a link too) is an error, found at once.
// When taken, the descriptor stays open until the process ends; child processes do not inherit it.
[[nodiscard]] Result<InstanceLock> take_instance_lock(const std::filesystem::path& lock_file);

// What the entry sequence's lock step found.
enum class StartLock {
  Held,           // this start holds the lock: no other vesk of the user runs
  Unavailable,    // no lock could be taken (warned); the start goes on, alone or not
  HeldByAnother,  // another vesk runs; this start must end
};

// The entry sequence's step: takes the lock in the log directory. HeldByAnother after an INFO
// line; a lock that cannot be taken at all (the path is no regular file, say) is a warning and
// Unavailable.
[[nodiscard]] StartLock take_start_lock();

}  // namespace vesk
