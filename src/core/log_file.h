// The log file: where it lives and the installation of the file sink with the environment's filter.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace vesk {

// The configuration directory's rule, computed anew at each call; "." stands in for a missing home.
[[nodiscard]] std::filesystem::path log_dir();
// The log file in log_dir; the crash alert names it too.
[[nodiscard]] std::filesystem::path log_file_path();

// Creates log_dir (0700 when it is created), opens the log file for appending (0600 when created),
// reads the filter from VESK_LOG and installs the file sink process-wide.
[[nodiscard]] Result<void> init_logging();

// For a run without its log file: the same filter, lines to standard error, so that what the
// program still has to say (the text of an alert no display shows) reaches whoever started it.
void log_to_stderr();

}  // namespace vesk
