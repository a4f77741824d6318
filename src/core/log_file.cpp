/*
 * Finds the log directory by the configuration-directory rule, opens the log file there for
 * appending and installs it as the process-wide sink with the filter read from VESK_LOG;
 * log_to_stderr installs the same filter with standard error as the sink instead. Each line
 * reaches its descriptor through write_line, which retries a write interrupted by a signal and
 * reports a failed or short write on standard error.
 */
#include "core/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/paths.h"

namespace vesk {
namespace {

constexpr const char* LOG_FILE_NAME = "vesk.log";

std::optional<std::string> filter_env_value() {
  const char* v = std::getenv(log::FILTER_ENV);
  // An unset variable is kept apart from an empty one: from_env_value turns absent into the "info"
  // filter and empty into a filter that enables nothing.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// One write per line on a descriptor opened for appending: lines from many threads never mix.
void write_line(int fd, std::string_view line) {
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 || static_cast<std::size_t>(n) != line.size()) {
    std::fprintf(stderr, "vesk: 写入日志失败: %s\n", fs::errno_text(errno).c_str());
  }
}

}  // namespace

std::filesystem::path log_dir() {
  auto home = home_dir();
  return choose_config_dir(home ? *home : std::filesystem::path("."), false);
}

std::filesystem::path log_file_path() { return log_dir() / LOG_FILE_NAME; }

Result<void> init_logging() {
  const auto dir = log_dir();
  VESK_TRY(const auto presence, fs::probe(dir));
  if (presence == fs::Presence::Absent) {
    VESK_TRY_VOID(fs::create_directories(dir));
    // Only a directory created here gets 0700; one that already exists keeps its mode.
    if (::chmod(dir.c_str(), 0700) != 0) {
      const std::string reason = fs::errno_text(errno);
      return fail(Error(reason).context(fmt::format("设置目录权限失败: {}: {}", fs::display(dir), reason)));
    }
  }
  const auto file = dir / LOG_FILE_NAME;
  VESK_TRY(const int fd, fs::open_regular_file(file, O_WRONLY | O_APPEND | O_CREAT, 0600));
  // The descriptor stays open for the whole run.
  log::install(log::Filter::from_env_value(filter_env_value()), [fd](std::string_view line) { write_line(fd, line); });
  return {};
}

void log_to_stderr() {
  log::install(log::Filter::from_env_value(filter_env_value()),
               [](std::string_view line) { write_line(STDERR_FILENO, line); });
}

}  // namespace vesk
