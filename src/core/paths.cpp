#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"

namespace vesk {
namespace {

std::optional<std::filesystem::path> lookup_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return std::filesystem::path(result->pw_dir);
  }
  return std::nullopt;
}

// XDG_CONFIG_HOME when it can be used: set, valid UTF-8 and absolute. An empty or relative value
// counts as unset, as the XDG rules say.
std::optional<std::filesystem::path> usable_xdg_config_home() {
  const char* v = std::getenv("XDG_CONFIG_HOME");
  if (v == nullptr) return std::nullopt;
  std::string_view value(v);
  if (value.empty() || value.front() != '/' || !text::is_valid_utf8(value)) return std::nullopt;
  return std::filesystem::path(value);
}

// Each computed at the first lookup and then kept for the run.
std::atomic<const std::optional<std::filesystem::path>*> g_home{nullptr};
std::atomic<const std::filesystem::path*> g_config_dir{nullptr};

// The value in the slot, else the one computed now; when two threads compute at once, the first
// to store wins and both return it.
template <class T>
const T& cached(std::atomic<const T*>& slot, T* computed) {
  const T* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, computed, std::memory_order_acq_rel)) {
    delete computed;
    return *expected;
  }
  return *computed;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  const auto* home = g_home.load(std::memory_order_acquire);
  if (home == nullptr) home = &cached(g_home, new std::optional<std::filesystem::path>(lookup_home()));
  if (!*home) return fail(NO_HOME_ERROR);
  return **home;
}

std::filesystem::path choose_config_dir(const std::filesystem::path& home, bool log_choice) {
  auto candidate = home / ".vesk";
  // A status that cannot be read still means something is there.
  auto presence = fs::probe(candidate);
  if (!presence || *presence == fs::Presence::Present) return candidate;
  if (auto xdg = usable_xdg_config_home()) {
    auto dir = *xdg / "vesk";
    if (log_choice) log::debug(log::target::config, "使用 XDG_CONFIG_HOME: {}", fs::display(dir));
    return dir;
  }
  return candidate;
}

Result<std::filesystem::path> config_dir() {
  if (const auto* cached = g_config_dir.load(std::memory_order_acquire)) return *cached;
  VESK_TRY(const auto home, home_dir());
  return cached(g_config_dir, new std::filesystem::path(choose_config_dir(home, true)));
}

void reset_path_caches_for_testing() {
  delete g_home.exchange(nullptr, std::memory_order_acq_rel);
  delete g_config_dir.exchange(nullptr, std::memory_order_acq_rel);
}

Result<std::filesystem::path> profiles_toml_path() {
  VESK_TRY(const auto dir, config_dir());
  return dir / "profiles.toml";
}

Result<std::filesystem::path> profiles_json_path() {
  VESK_TRY(const auto dir, config_dir());
  return dir / "profiles.json";
}

}  // namespace vesk
