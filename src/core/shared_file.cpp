#include "core/shared_file.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/log.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks again where no event will tell when to (a writer's close where the
// directory is not watched, a version standing still).
constexpr std::chrono::milliseconds LOOK_AGAIN{20};

std::function<Clock::time_point()>& steady_clock_override() {
  static std::function<Clock::time_point()> now;
  return now;
}

Clock::time_point steady_now() { return steady_clock_override() ? steady_clock_override()() : Clock::now(); }

// What tells that another program is done with the file where the kernel gives no lease.
enum class Basis : std::uint8_t {
  // The kernel's list of open files, which shows every process.
  Processes,
  // That list for this user's processes, the watch for the others'.
  ProcessesAndWatch,
  // That list for this user's processes; for the others', the file standing still.
  ProcessesAndQuiet,
  // No list of open files: the watch alone.
  Watch,
  // Neither: the file standing still.
  Quiet,
};

// How long the version looked at has stood still, by this program's own clock from the look that
// first saw it (never by the file's times, which another machine or a clock set back can put in
// the future).
Clock::duration standing(SharedFile& file, const Look& look) {
  SharedFile::Sighting& seen = file.sighting();
  const auto now = steady_now();
  if (!seen.since || seen.identity != look.identity || seen.mark != look.mark) {
    seen.identity = look.identity;
    seen.mark = look.mark;
    seen.since = now;
  }
  return now - *seen.since;
}

// Logs once which rule decides in place of the lease, and why.
void note_basis(SharedFile& file, Basis basis, int err) {
  SharedFile::Sighting& seen = file.sighting();
  if (seen.logged == static_cast<std::uint8_t>(basis)) return;
  seen.logged = static_cast<std::uint8_t>(basis);
  const std::string refused =
      fmt::format("无法取得 {} 的读租约（{}: {}）", file.name(), fs::lease_refusal_reason(err), fs::errno_text(err));
  constexpr const char* BY_PROCESSES = "改由 /proc 中各进程打开的文件判断其他程序是否已写完";
  switch (basis) {
    case Basis::Processes: log::info(file.log_target(), "{}，{}", refused, BY_PROCESSES); break;
    case Basis::ProcessesAndWatch:
      log::info(file.log_target(), "{}，{}；当前用户看不到的其他用户进程由 inotify 监视判断", refused, BY_PROCESSES);
      break;
    case Basis::ProcessesAndQuiet:
      log::info(file.log_target(), "{}，{}；当前用户看不到的其他用户进程以文件静止 {} 毫秒为已写完", refused,
                BY_PROCESSES, QUIET_INTERVAL.count());
      break;
    case Basis::Watch: log::info(file.log_target(), "{}，改由 inotify 监视判断其他程序是否已写完", refused); break;
    case Basis::Quiet:
      log::info(file.log_target(), "{}，也无法监视其所在目录，改以文件静止 {} 毫秒为其他程序已写完", refused,
                QUIET_INTERVAL.count());
      break;
  }
}

// Where the kernel tells nothing of writers: a writer is done once the watch saw it close the
// file (a writer that shows no sign for as long as a change may wait is taken for gone: it may
// have been a change of the times alone), and where the watch cannot tell, once the version stood
// still. `untold`: a new version that no event told of.
bool whole_by_changes(SharedFile& file, const Look& look, bool untold, int err) {
  fs::WriteWatch& watch = file.watch();
  note_basis(file, watch.watching() ? Basis::Watch : Basis::Quiet, err);
  const auto stood = standing(file, look);
  if (watch.knows() && !untold) return !watch.writing() || stood >= WHOLE_VERSION_WAIT;
  if (stood < QUIET_INTERVAL) return false;
  watch.regain();
  return true;
}

// Where the kernel's list of open files showed no writer among the processes this user may look
// at: what the others (`unseen`) do, only the file's changes since the watch began can tell. A
// writer that began before that is not known; one that modifies the file after it is.
bool whole_by_processes(SharedFile& file, const Look& look, bool untold, bool unseen, int err) {
  if (!unseen) {
    note_basis(file, Basis::Processes, err);
    return true;
  }
  fs::WriteWatch& watch = file.watch();
  note_basis(file, watch.watching() ? Basis::ProcessesAndWatch : Basis::ProcessesAndQuiet, err);
  if (!watch.watching() || untold) return standing(file, look) >= QUIET_INTERVAL;
  if (!watch.knows()) {
    watch.regain();
    return true;
  }
  return !watch.writing() || standing(file, look) >= WHOLE_VERSION_WAIT;
}

// One look at the file on behalf of a holder, never waiting. `hold`: the change about to be made
// needs the version's hold, also when the holder holds that version already.
Look look_at(SharedFile& file, const HeldVersion& held, bool hold) {
  fs::WriteWatch& watch = file.watch();
  watch.take_events();
  Look look;
  look.identity = file.identity();
  look.mark = watch.mark();
  const bool comparable = held.seen && held.seen->epoch == look.mark->epoch;
  const bool seen_changing = comparable && *held.seen != *look.mark;
  const auto other_than_held = [&](const fs::Identity& identity) {
    return !held.known || identity != held.file || seen_changing;
  };
  look.changed = other_than_held(look.identity);
  if (!look.changed && !hold) {
    look.whole = true;
    return look;
  }
  if (!look.identity) {
    // A file that was there and is gone may be on its way back: renamed away while its new
    // version is written (an editor's backup, an install, a checkout).
    look.whole = !held.file || standing(file, look) >= QUIET_INTERVAL;
    return look;
  }
  fs::HoldAnswer answer = fs::hold_version(file.path());
  // A new version that no event told of: its event may still be on its way (the kernel queues it
  // right after it changed the file), or the change is one the watch cannot see (another host's).
  const bool untold = comparable && !seen_changing && look.identity != held.file;
  switch (answer.kind) {
    case fs::HoldAnswer::Kind::Held:
      // The held inode is the version, also when it changed since the status was taken.
      look.identity = answer.hold->version();
      look.changed = other_than_held(look.identity);
      look.whole = answer.hold->basis() == fs::VersionHold::Basis::Lease ||
                   whole_by_processes(file, look, untold, answer.unseen, answer.lease_refusal);
      if (look.whole) look.hold = std::move(answer.hold);
      break;
    case fs::HoldAnswer::Kind::Writer:
      if (answer.lease_refusal != 0) note_basis(file, Basis::Processes, answer.lease_refusal);
      look.whole = false;
      break;
    case fs::HoldAnswer::Kind::Gone: look.whole = false; break;
    case fs::HoldAnswer::Kind::Untold: look.whole = whole_by_changes(file, look, untold, answer.lease_refusal); break;
    // Nothing to wait for: the read says why it cannot be read.
    case fs::HoldAnswer::Kind::Unopened: look.whole = true; break;
  }
  return look;
}

// Whether the file is still the version `look` found once it was read: a writer that began during
// the read may have left only a part of it.
bool still_version(SharedFile& file, const Look& look) {
  fs::WriteWatch& watch = file.watch();
  watch.take_events();
  if (file.identity() != look.identity) return false;
  if (look.hold && look.hold->basis() == fs::VersionHold::Basis::Lease && look.hold->opened_for_writing()) return false;
  return watch.mark() == look.mark;
}

// After a write of its own: the holder holds the version written, and the watch's mark at its
// rename, so that whatever another program does right after it is a new version.
void record_own_version(SharedFile& file, HeldVersion& held, const fs::Identity& version, const fs::WatchMark& before) {
  held.known = true;
  held.file = version;
  held.seen.reset();
  if (!version) return;
  fs::WriteWatch& watch = file.watch();
  watch.take_events();
  const auto own = watch.own_rename();
  if (own && own->epoch == before.epoch && own->changes > before.changes) held.seen = own;
}

}  // namespace

void set_steady_clock_for_testing(std::function<std::chrono::steady_clock::time_point()> now) {
  steady_clock_override() = std::move(now);
}

SharedFile::SharedFile(fs::Path path, std::string name, std::string_view log_target)
    : path_(std::move(path)), name_(std::move(name)), log_target_(log_target), watch_(path_) {}

Error SharedFile::being_written() const {
  return Error(fmt::format("{} 正在被其他程序写入，等待超时，更改未保存", name_));
}

Error SharedFile::keeps_changing() const { return Error(fmt::format("{} 持续被其他程序修改，更改未保存", name_)); }

SharedFile& shared_file_in(std::unique_ptr<SharedFile>& slot, const fs::Path& path, std::string_view name,
                           std::string_view log_target) {
  if (!slot || slot->path() != path) slot = std::make_unique<SharedFile>(path, std::string(name), log_target);
  return *slot;
}

Brought bring_up(SharedFile& file, HeldVersion& held, const VersionReader& reader, bool hold,
                 std::chrono::steady_clock::time_point deadline, std::string_view reload_target) {
  bool told = false;
  for (;;) {
    Look look = look_at(file, held, hold);
    if (look.whole && !look.changed) return {FileFollow::Same, std::move(look.hold)};
    if (look.whole) {
      if (!told && !reload_target.empty()) log::info(reload_target, "检测到 {} 变化，重新加载配置", file.name());
      told = true;
      const bool loads = reader.read(look);
      if (still_version(file, look)) {
        held.known = true;
        held.file = look.identity;
        held.seen = look.mark;
        reader.take(loads);
        if (!hold) look.hold.reset();
        return {loads ? FileFollow::Reloaded : FileFollow::Unloadable, std::move(look.hold)};
      }
    }
    // A hold is never kept across a wait: under a lease the writer waits in its open for its
    // release.
    look.hold.reset();
    const auto now = Clock::now();
    if (now >= deadline) return {FileFollow::Unfinished, std::nullopt};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // A writer's close (or its next write) ends the wait at once.
    file.watch().wait_for_events(std::clamp(left, std::chrono::milliseconds(1), LOOK_AGAIN));
  }
}

Result<fs::WrittenOver> replace_version(SharedFile& file, std::string_view bytes, const fs::Identity& made_on,
                                        const fs::VersionHold* hold) {
  fs::WriteWatch& watch = file.watch();
  watch.take_events();
  const fs::WatchMark before = watch.mark();
  fs::OpenedForWriting opened_for_writing;
  if (hold != nullptr) {
    opened_for_writing = [hold](fs::WriterCheck when) {
      // Where only the processes' open files tell (a look through all of them), the look right
      // after the exchange serves for the one before the comparison: a writer found then has the
      // version put back all the same.
      if (hold->basis() == fs::VersionHold::Basis::Processes && when == fs::WriterCheck::BeforeComparison) {
        return false;
      }
      return hold->opened_for_writing();
    };
  }
  VESK_TRY(fs::WrittenOver written, fs::atomic_write_over(file.path(), bytes, made_on, opened_for_writing));
  // A version read back as written is this write's; one changed right after is another writer's.
  if (written.replaced && written.version) {
    watch.take_events();
    watch.adopt_own_rename(before);
  }
  if (written.kept) {
    log::warn(file.log_target(), "其他程序同时写入的 {} 未能放回原处，已保留为: {}", file.name(),
              fs::display(*written.kept));
  }
  return written;
}

Result<bool> change_shared_file(SharedFile& file, HeldVersion& held, std::string_view reload_target,
                                const ChangeSteps& steps) {
  // One deadline for the whole change, across all its rounds.
  const auto deadline = Clock::now() + WHOLE_VERSION_WAIT;
  Brought brought = bring_up(file, held, steps.reader, true, Clock::now(), reload_target);
  if (brought.follow == FileFollow::Unfinished) {
    if (steps.worth_waiting && !steps.worth_waiting()) return false;
    brought = bring_up(file, held, steps.reader, true, deadline, reload_target);
    if (brought.follow == FileFollow::Unfinished) return fail(file.being_written());
  }
  // The bytes the change made of the version last read; made again only when a new version
  // replaced what the holder holds (one that does not load leaves that to the holder's `make`).
  std::optional<std::string> bytes;
  // After a round that met another version: bring the holder up to it, and make the change again
  // when it was read.
  const auto next_version = [&]() -> Result<void> {
    brought = bring_up(file, held, steps.reader, true, deadline, reload_target);
    if (brought.follow == FileFollow::Unfinished) return fail(file.being_written());
    if (brought.follow != FileFollow::Same) bytes.reset();
    return {};
  };
  for (int round = 1;; ++round) {
    if (!bytes) {
      // A lease is never kept across a wait, also not one of the change's own: a writer waits in
      // its open for its release. A hold without a lease keeps no one waiting.
      const bool release = steps.make_waits && brought.hold && brought.hold->basis() == fs::VersionHold::Basis::Lease;
      if (release) brought.hold.reset();
      VESK_TRY(bytes, steps.make(true));
      if (!bytes) return false;
      if (release) {
        // The version is held again for the write, and must still be the one the change was made on.
        Look again = look_at(file, held, true);
        if (!again.whole || again.changed) {
          VESK_TRY_VOID(next_version());
          if (round == CHANGE_ROUNDS) break;
          continue;
        }
        brought.hold = std::move(again.hold);
      }
    }
    const fs::WatchMark before = file.watch().mark();
    auto written = steps.write(*bytes, held.file, brought.hold ? &*brought.hold : nullptr);
    // Released right after the rename: a writer that opened the version meanwhile goes on.
    brought.hold.reset();
    if (!written) return fail(std::move(written.error()));
    if (written->replaced) {
      record_own_version(file, held, written->version, before);
      return true;
    }
    VESK_TRY_VOID(next_version());
    if (round == CHANGE_ROUNDS) break;
  }
  // The change stays with the holder, made on the last version read, for a later change to take.
  if (!bytes) (void)steps.make(false);
  return fail(file.keeps_changing());
}

}  // namespace vesk
