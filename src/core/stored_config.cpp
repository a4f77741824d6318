#include "core/stored_config.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/profiles_store.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks again where no event will tell when to (a version standing still).
constexpr std::chrono::milliseconds LOOK_AGAIN{20};

std::function<std::chrono::system_clock::time_point()>& wall_clock() {
  static std::function<std::chrono::system_clock::time_point()> now;
  return now;
}

bool stood_still(const fs::FileIdentity& version) {
  const auto now = wall_clock() ? wall_clock()() : std::chrono::system_clock::now();
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return now_ns - version.ctime_ns >= std::chrono::nanoseconds(QUIET_INTERVAL).count();
}

// One look at the file on behalf of a copy, never waiting.
struct Look {
  fs::Identity identity;
  std::optional<fs::WatchMark> mark;
  // Another version than the copy holds.
  bool changed = false;
  // No other program is writing it.
  bool whole = false;
};

Look look_at(const StoredConfig& copy) {
  fs::WriteWatch* watch = profiles_toml_watch();
  if (watch) watch->take_events();
  Look look;
  look.identity = config_file_identity();
  if (watch) look.mark = watch->mark();
  const bool comparable = look.mark && copy.seen && copy.seen->epoch == look.mark->epoch;
  const bool seen_changing = comparable && *copy.seen != *look.mark;
  look.changed = look.identity != copy.file || seen_changing;
  // A new version that no event told of: its event may still be on its way (the kernel queues it
  // right after it changed the file), or the change is one the watch cannot see (another host's).
  const bool untold = comparable && !seen_changing && look.identity != copy.file;
  if (!look.identity) {
    look.whole = true;
  } else if (watch != nullptr && watch->knows() && !untold) {
    look.whole = !watch->writing();
  } else {
    look.whole = stood_still(*look.identity);
    if (look.whole && watch != nullptr) watch->regain();
  }
  return look;
}

// Reads the version that a look found whole into the copy. Unfinished when the file changed
// during the read (a writer began): the bytes may be only a part of it.
FileFollow read_version(StoredConfig& copy, const Look& look, std::optional<Error>* error) {
  auto loaded = load_config();
  fs::WriteWatch* watch = profiles_toml_watch();
  if (watch) watch->take_events();
  if (config_file_identity() != look.identity) return FileFollow::Unfinished;
  if (watch != nullptr && (watch->mark() != look.mark || watch->writing())) return FileFollow::Unfinished;
  copy.file = look.identity;
  copy.seen = look.mark;
  copy.file_loads = loaded.has_value();
  if (!loaded) {
    if (error != nullptr) *error = std::move(loaded.error());
    return FileFollow::Unloadable;
  }
  static_cast<LoadedConfig&>(copy) = std::move(*loaded);
  ++copy.reloads;
  return FileFollow::Reloaded;
}

// Looks until the copy holds the file's version, whole, or `deadline` has passed (a deadline now:
// one look). `always` reads also the version the copy holds. `log_target` empty: no reload line.
FileFollow bring_up(StoredConfig& copy, std::string_view log_target, bool always, Clock::time_point deadline,
                    std::optional<Error>* error = nullptr) {
  bool told = false;
  bool waited = false;
  std::optional<fs::WatchMark> waited_from;
  for (;;) {
    const Look look = look_at(copy);
    if (!look.changed && !always) return FileFollow::Same;
    if (look.whole) {
      if (!told && !log_target.empty()) log::info(log_target, "检测到 profiles.toml 变化，重新加载配置");
      told = true;
      if (const FileFollow read = read_version(copy, look, error); read != FileFollow::Unfinished) return read;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      // A wait as long as a change may take, with no change of the file: what holds it open no
      // longer writes, and the next change need not wait for it again.
      if (waited && look.mark == waited_from) {
        if (fs::WriteWatch* watch = profiles_toml_watch()) watch->forget_writer();
      }
      return FileFollow::Unfinished;
    }
    if (!waited) {
      waited = true;
      waited_from = look.mark;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const auto wait = std::clamp(left, std::chrono::milliseconds(1), LOOK_AGAIN);
    // A writer's close (or its next write) ends the wait at once.
    if (fs::WriteWatch* watch = profiles_toml_watch()) watch->wait_for_events(wait);
    else std::this_thread::sleep_for(wait);
  }
}

// After a save of its own: the copy holds the version written, and the watch's mark at its
// rename, so that whatever another program does right after it is a new version.
void record_own_version(StoredConfig& copy, const fs::Identity& version, const std::optional<fs::WatchMark>& before) {
  copy.file = version;
  copy.file_loads = true;
  copy.seen.reset();
  fs::WriteWatch* watch = profiles_toml_watch();
  if (watch == nullptr || !version) return;
  watch->take_events();
  const auto own = watch->own_rename();
  if (own && before && own->epoch == before->epoch && own->changes > before->changes) copy.seen = own;
}

}  // namespace

void set_wall_clock_for_testing(std::function<std::chrono::system_clock::time_point()> now) {
  wall_clock() = std::move(now);
}

fs::Identity config_file_identity() {
  auto path = profiles_toml_path();
  if (!path) return std::nullopt;
  return fs::identity(*path);
}

Result<StoredConfig> load_stored_config() {
  StoredConfig copy;
  std::optional<Error> error;
  switch (bring_up(copy, {}, true, Clock::now() + WHOLE_VERSION_WAIT, &error)) {
    case FileFollow::Unloadable: return fail(error.value_or(Error("读取 profiles.toml 失败")));
    case FileFollow::Unfinished: return fail(CONFIG_BEING_WRITTEN);
    case FileFollow::Same:
    case FileFollow::Reloaded: break;
  }
  copy.reloads = 0;
  return copy;
}

FileFollow follow_config_file(StoredConfig& copy, std::string_view log_target) {
  return bring_up(copy, log_target, false, Clock::now());
}

Result<bool> change_config(StoredConfig& copy, std::string_view log_target, const ConfigEdit& edit,
                           const BeforeSave& before_save) {
  const auto whole_in_time = [&] { return Clock::now() + WHOLE_VERSION_WAIT; };
  if (bring_up(copy, log_target, false, whole_in_time()) == FileFollow::Unfinished) return fail(CONFIG_BEING_WRITTEN);
  // The copy holds the configuration the next save would write: the edit goes in again only
  // when a reload replaced it. A version that does not load leaves the copy (with the change
  // made on the last version read) to replace it.
  bool edited = false;
  for (int round = 1;; ++round) {
    if (!edited) {
      if (!edit(copy)) return false;
      if (before_save && !before_save(copy)) return false;
      edited = true;
    }
    const fs::WriteWatch* watch = profiles_toml_watch();
    const std::optional<fs::WatchMark> before = watch ? std::optional(watch->mark()) : std::nullopt;
    const Replacing replacing = copy.file_loads ? Replacing::Loadable : Replacing::Unknown;
    VESK_TRY(const fs::WrittenOver written, save_config_over(copy.config(), copy.file, replacing));
    if (written.replaced) {
      record_own_version(copy, written.version, before);
      return true;
    }
    const FileFollow followed = bring_up(copy, log_target, false, whole_in_time());
    // The change stays in the copy, made on the last version read.
    if (followed == FileFollow::Unfinished) return fail(CONFIG_BEING_WRITTEN);
    if (followed == FileFollow::Reloaded) edited = false;
    if (round == CHANGE_ROUNDS) break;
  }
  // The change stays in the copy, made on the last version read, for the next save to take along.
  if (!edited) edit(copy);
  return fail(CONFIG_KEEPS_CHANGING);
}

}  // namespace vesk
