#include "core/stored_config.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "core/read_lease.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;
namespace T = log::target;

// How often a wait looks again where no event will tell when to (a writer's close where the
// directory is not watched, a version standing still).
constexpr std::chrono::milliseconds LOOK_AGAIN{20};

std::function<Clock::time_point()>& steady_clock_override() {
  static std::function<Clock::time_point()> now;
  return now;
}

Clock::time_point steady_now() { return steady_clock_override() ? steady_clock_override()() : Clock::now(); }

// What tells that another program is done with the file where the kernel gives no lease.
enum class Basis : std::uint8_t { Watch, Quiet };

// What this program has seen of profiles.toml during the run: the version at its path since the
// look that first saw it, and the basis last named in the log.
struct Sighting {
  fs::Path file;
  fs::Identity identity;
  std::optional<fs::WatchMark> mark;
  std::optional<Clock::time_point> since;
  std::optional<Basis> logged;
};

Sighting& sighting(const fs::Path& file) {
  static Sighting seen;
  // Tests point HOME elsewhere: another path starts afresh.
  if (seen.file != file) {
    seen = Sighting{};
    seen.file = file;
  }
  return seen;
}

// One look at the file on behalf of a copy.
struct Look {
  fs::Identity identity;
  std::optional<fs::WatchMark> mark;
  // Another version than the copy holds.
  bool changed = false;
  // No other program is writing it.
  bool whole = false;
  // Where it is whole and leases are had: the lease that keeps it so, through which it is read.
  std::optional<fs::ReadLease> lease;
};

// How long the version looked at has stood still, by this program's own clock from the look that
// first saw it (never by the file's times, which another machine or a clock set back can put in
// the future).
Clock::duration standing(const fs::Path& file, const Look& look) {
  Sighting& seen = sighting(file);
  const auto now = steady_now();
  if (!seen.since || seen.identity != look.identity || seen.mark != look.mark) {
    seen.identity = look.identity;
    seen.mark = look.mark;
    seen.since = now;
  }
  return now - *seen.since;
}

// Logs once which rule decides in place of the lease, and why.
void note_basis(const fs::Path& file, Basis basis, int err) {
  Sighting& seen = sighting(file);
  if (seen.logged == basis) return;
  seen.logged = basis;
  const std::string reason = fs::lease_refusal_reason(err) + ": " + fs::errno_text(err);
  if (basis == Basis::Watch) {
    log::info(T::config, "无法取得 profiles.toml 的读租约（{}），改由 inotify 监视判断其他程序是否已写完", reason);
  } else {
    log::info(T::config,
              "无法取得 profiles.toml 的读租约（{}），也无法监视其所在目录，改以文件静止 {} 毫秒为其他程序已写完",
              reason, QUIET_INTERVAL.count());
  }
}

// Where the kernel gives no lease: a writer is done once the watch saw it close the file (a
// writer that shows no sign for as long as a change may wait is taken for gone: it may have been
// a change of the times alone), and where the watch cannot tell, once the version stood still.
bool whole_without_lease(const fs::Path& file, const Look& look, bool untold, int err) {
  fs::WriteWatch* watch = profiles_toml_watch();
  const bool watched = watch != nullptr && watch->watching();
  note_basis(file, watched ? Basis::Watch : Basis::Quiet, err);
  const auto stood = standing(file, look);
  if (watched && watch->knows() && !untold) return !watch->writing() || stood >= WHOLE_VERSION_WAIT;
  if (stood < QUIET_INTERVAL) return false;
  if (watch != nullptr) watch->regain();
  return true;
}

// One look at the file on behalf of a copy, never waiting. `lease`: the change about to be made
// needs the version's lease, also when the copy holds it already.
Look look_at(const StoredConfig& copy, bool lease) {
  fs::WriteWatch* watch = profiles_toml_watch();
  if (watch) watch->take_events();
  Look look;
  const auto path = profiles_toml_path();
  look.identity = path ? fs::identity(*path) : std::nullopt;
  if (watch) look.mark = watch->mark();
  const bool comparable = look.mark && copy.seen && copy.seen->epoch == look.mark->epoch;
  const bool seen_changing = comparable && *copy.seen != *look.mark;
  const auto other_than_copy = [&](const fs::Identity& identity) {
    return !copy.known || identity != copy.file || seen_changing;
  };
  look.changed = other_than_copy(look.identity);
  if (!path || (!look.changed && !lease)) {
    look.whole = true;
    return look;
  }
  if (!look.identity) {
    // A file that was there and is gone may be on its way back: renamed away while its new
    // version is written (an editor's backup, an install, a checkout).
    look.whole = !copy.file || standing(*path, look) >= QUIET_INTERVAL;
    return look;
  }
  fs::LeaseAnswer answer = fs::ask_read_lease(*path);
  switch (answer.kind) {
    case fs::LeaseAnswer::Kind::Granted:
      // The leased inode is the version, also when it changed since the status was taken.
      look.identity = answer.lease->version();
      look.changed = other_than_copy(look.identity);
      look.lease = std::move(answer.lease);
      look.whole = true;
      break;
    case fs::LeaseAnswer::Kind::Writer:
    case fs::LeaseAnswer::Kind::Gone: look.whole = false; break;
    case fs::LeaseAnswer::Kind::Unsupported: {
      // A new version that no event told of: its event may still be on its way (the kernel
      // queues it right after it changed the file), or the change is one the watch cannot see
      // (another host's).
      const bool untold = comparable && !seen_changing && look.identity != copy.file;
      look.whole = whole_without_lease(*path, look, untold, answer.err);
      break;
    }
    // Nothing to wait for: the load says why it cannot be read.
    case fs::LeaseAnswer::Kind::Unopened: look.whole = true; break;
  }
  return look;
}

// Reads the version that a look found whole into the copy. Unfinished when the file changed
// during the read (a writer began): the bytes may be only a part of it.
FileFollow read_version(StoredConfig& copy, const Look& look, std::optional<Error>* error) {
  auto loaded = look.lease ? load_config(*look.lease) : load_config();
  fs::WriteWatch* watch = profiles_toml_watch();
  if (watch) watch->take_events();
  if (config_file_identity() != look.identity) return FileFollow::Unfinished;
  if (look.lease && look.lease->broken()) return FileFollow::Unfinished;
  if (watch != nullptr && watch->mark() != look.mark) return FileFollow::Unfinished;
  copy.known = true;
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

// What bringing a copy up to the file gave, and, when a change asked for it, the lease of the
// version the copy now holds (none where leases are not had).
struct Brought {
  FileFollow follow = FileFollow::Same;
  std::optional<fs::ReadLease> lease;
};

// Looks until the copy holds the file's version, whole, or `deadline` has passed (a deadline now:
// one look). `lease`: keep the version's lease for a change. `log_target` empty: no reload line.
Brought bring_up(StoredConfig& copy, std::string_view log_target, bool lease, Clock::time_point deadline,
                 std::optional<Error>* error = nullptr) {
  bool told = false;
  for (;;) {
    Look look = look_at(copy, lease);
    if (look.whole && !look.changed) return {FileFollow::Same, std::move(look.lease)};
    if (look.whole) {
      if (!told && !log_target.empty()) log::info(log_target, "检测到 profiles.toml 变化，重新加载配置");
      told = true;
      if (const FileFollow read = read_version(copy, look, error); read != FileFollow::Unfinished) {
        if (!lease) look.lease.reset();
        return {read, std::move(look.lease)};
      }
    }
    // A lease is never held across a wait: the writer waits in its open for its release.
    look.lease.reset();
    const auto now = Clock::now();
    if (now >= deadline) return {FileFollow::Unfinished, std::nullopt};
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
  copy.known = true;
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

void set_steady_clock_for_testing(std::function<std::chrono::steady_clock::time_point()> now) {
  steady_clock_override() = std::move(now);
}

fs::Identity config_file_identity() {
  auto path = profiles_toml_path();
  if (!path) return std::nullopt;
  return fs::identity(*path);
}

Result<StoredConfig> load_stored_config() {
  StoredConfig copy;
  std::optional<Error> error;
  switch (bring_up(copy, {}, false, Clock::now() + WHOLE_VERSION_WAIT, &error).follow) {
    case FileFollow::Unloadable: return fail(error.value_or(Error("读取 profiles.toml 失败")));
    case FileFollow::Unfinished: return fail(CONFIG_BEING_WRITTEN);
    case FileFollow::Same:
    case FileFollow::Reloaded: break;
  }
  copy.reloads = 0;
  return copy;
}

FileFollow follow_config_file(StoredConfig& copy, std::string_view log_target, std::chrono::milliseconds wait) {
  return bring_up(copy, log_target, false, Clock::now() + wait).follow;
}

Result<bool> change_config(StoredConfig& copy, std::string_view log_target, const ConfigEdit& edit,
                           const BeforeSave& before_save) {
  // One deadline for the whole change, across all its rounds.
  const auto deadline = Clock::now() + WHOLE_VERSION_WAIT;
  Brought held = bring_up(copy, log_target, true, Clock::now());
  if (held.follow == FileFollow::Unfinished) {
    // An edit that finds nothing to change in the last whole version has nothing to wait for.
    LoadedConfig trial = copy;
    if (!edit(trial)) return false;
    held = bring_up(copy, log_target, true, deadline);
    if (held.follow == FileFollow::Unfinished) return fail(CONFIG_BEING_WRITTEN);
  }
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
    auto written = save_config_over(copy.config(), copy.file, replacing, held.lease ? &*held.lease : nullptr);
    // Released right after the rename: a writer that opened the version meanwhile goes on.
    held.lease.reset();
    if (!written) return fail(std::move(written.error()));
    if (written->replaced) {
      record_own_version(copy, written->version, before);
      return true;
    }
    held = bring_up(copy, log_target, true, deadline);
    // The change stays in the copy, made on the last version read.
    if (held.follow == FileFollow::Unfinished) return fail(CONFIG_BEING_WRITTEN);
    if (held.follow == FileFollow::Reloaded) edited = false;
    if (round == CHANGE_ROUNDS) break;
  }
  // The change stays in the copy, made on the last version read, for the next save to take along.
  if (!edited) edit(copy);
  return fail(CONFIG_KEEPS_CHANGING);
}

}  // namespace vesk
