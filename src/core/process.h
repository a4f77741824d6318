// Child processes started by name with an argument vector (never through a shell), and the
// path of the running executable. The updater runs its tools through these.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace vesk {

struct ProcessOutput {
  // The exit code; 128 + the signal number when the child was killed by a signal.
  int status = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Starts argv[0] (looked up on PATH) with standard input from /dev/null, captures its standard
// output and error, and waits for it. Fails (with the system's error text) only when the child
// cannot be started.
[[nodiscard]] Result<ProcessOutput> run_process(const std::vector<std::string>& argv);

// Starts argv[0] (looked up on PATH) with the standard streams inherited and returns at once
// with its process id; nobody waits for it here.
[[nodiscard]] Result<pid_t> spawn_process(const std::vector<std::string>& argv);

// The running executable as the kernel reports it (links resolved).
[[nodiscard]] Result<std::filesystem::path> current_executable_path();

}  // namespace vesk
