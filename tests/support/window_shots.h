// Pictures of real windows under the tests' private X server: running a helper program, the
// screenshots/ folder under the build directory, and capturing one window as the server shows it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VESK_BUILD_DIR
#define VESK_BUILD_DIR "."
#endif

extern char** environ;

namespace vesk::testing {

// Runs a program found on PATH and waits for it: its exit status, -1 when it could not run.
inline int run_program(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where the pictures go for a person to look at.
inline std::filesystem::path screenshot_path(const std::string& name) {
  return std::filesystem::path(VESK_BUILD_DIR) / "screenshots" / name;
}

// Captures the window as the X server shows it; true once the new picture is written. Another
// run of the same test may write the same picture at the same time: each writes a file of its
// own and renames it into place.
inline bool screenshot(SDL_Window* w, const std::filesystem::path& file) {
  if (w == nullptr) return false;
  int x = 0, y = 0, width = 0, height = 0;
  SDL_GetWindowPosition(w, &x, &y);
  SDL_GetWindowSize(w, &width, &height);
  std::filesystem::create_directories(file.parent_path());
  const auto partial = file.parent_path() / (".partial-" + std::to_string(::getpid()) + "-" + file.filename().string());
  std::error_code ec;
  std::filesystem::remove(partial, ec);
  const std::string crop =
      std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
  if (run_program({"import", "-window", "root", "-crop", crop, "+repage", partial.string()}) != 0 ||
      !std::filesystem::exists(partial)) {
    std::filesystem::remove(partial, ec);
    return false;
  }
  std::filesystem::rename(partial, file, ec);
  return !ec;
}

inline bool screenshot(Uint32 window_id, const std::filesystem::path& file) {
  return screenshot(SDL_GetWindowFromID(window_id), file);
}

}  // namespace vesk::testing
