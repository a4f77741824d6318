// Test fixtures: a temporary HOME per test and a capture of the log lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/profile.h"

namespace vesk::testing {

// Restores the named environment variables when it goes out of scope.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Makes a fresh directory, points HOME at it and clears XDG_CONFIG_HOME, and makes the program
// look its paths up again (it caches them for the run). Afterwards both variables are as they
// were, the directory is gone and the caches are cleared again, so that tests can follow each
// other in one process.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return root_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& rel) const { return root_ / rel; }

 private:
  EnvGuard env_{{"HOME", "XDG_CONFIG_HOME"}};
  std::filesystem::path root_;
};

// Captures every line logged while it lives (with the given filter, "trace" by default).
class LogCapture {
 public:
  explicit LogCapture(const std::string& filter = "trace");
  ~LogCapture();

  [[nodiscard]] std::vector<std::string> lines() const;
  // The messages only ("{target}: {message}" stripped of time and level), for compact asserts.
  [[nodiscard]] std::vector<std::string> messages() const;
  [[nodiscard]] bool contains(const std::string& needle) const;
  [[nodiscard]] std::size_t count(const std::string& needle) const;
  [[nodiscard]] std::string joined() const;
  // Waits until a line holds the needle (a line another thread logs); false when none did in time.
  [[nodiscard]] bool wait_for(const std::string& needle, std::chrono::milliseconds timeout) const;

 private:
  struct Shared {
    mutable std::mutex mu;
    std::condition_variable logged;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Shared> shared_;
};

// A profile with the four required fields; the optional ones stay absent.
[[nodiscard]] Profile make_profile(std::string id, std::string name, AuthChannel channel = AuthChannel::AnthropicKey,
                                   std::string credential = "sk-ant-api03-secret");

void write_file(const std::filesystem::path& path, const std::string& bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
[[nodiscard]] unsigned file_mode(const std::filesystem::path& path);
// The names in a directory, not recursive: what a write left beside its file.
[[nodiscard]] std::set<std::string> entry_names(const std::filesystem::path& dir);

}  // namespace vesk::testing
