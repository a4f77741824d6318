// Changes of the configuration against other writers of profiles.toml: a version that lands
// while a change is being saved (between its flush and its rename, by a replacement, a rewrite in
// place or a link swap) is loaded and the change made again on it; a file that changes at every
// round is left as its writer left it; a rewrite that keeps the size and puts the time back is
// still a new version; and a profile put into effect is written again when a reload changed it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "core/put_in_effect.h"
#include "core/stored_config.h"
#include "core/test_report.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

namespace stdfs = std::filesystem;
using testing::entry_names;
using testing::LogCapture;
using testing::make_profile;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

constexpr const char* RELOADED = "INFO test: 检测到 profiles.toml 变化，重新加载配置";

Config initial() {
  return Config{{make_profile("a", "A", AuthChannel::Glm, "key-a"), make_profile("b", "B", AuthChannel::Glm, "key-b"),
                 make_profile("c", "C", AuthChannel::Glm, "key-c")},
                std::string("a")};
}

// The edit every test makes: "c" one place up, which gives another list when it is applied twice.
bool move_c_up(LoadedConfig& c) { return move_profile_up(c.profiles, "c"); }

Config moved_up(Config c) {
  move_profile_up(c.profiles, "c");
  return c;
}

stdfs::path profiles_file() { return *profiles_toml_path(); }

Config on_disk() {
  auto parsed = parse_profiles_toml(read_file(profiles_file()));
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : Config{};
}

// profiles.toml written with the initial configuration, and a copy loaded from it.
StoredConfig saved_initial() {
  EXPECT_TRUE(save_config(initial()));
  auto loaded = load_stored_config();
  EXPECT_TRUE(loaded);
  return loaded ? std::move(*loaded) : StoredConfig{};
}

// The rename hook for the life of a test.
class RenameHook {
 public:
  explicit RenameHook(std::function<void(fs::RenameStep)> hook) { fs::set_rename_hook_for_testing(std::move(hook)); }
  ~RenameHook() { fs::set_rename_hook_for_testing(nullptr); }
  RenameHook(const RenameHook&) = delete;
  RenameHook& operator=(const RenameHook&) = delete;
};

// How another program puts its version of the file in place.
enum class Landing { Replace, InPlace, InPlaceTimeKept, LinkSwap };

void write_in_place(const stdfs::path& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Puts `text` where profiles.toml's bytes live, as the landing does it. InPlaceTimeKept needs a
// text of the file's size; it writes until the status-change time moved, which a file system
// with coarse times may take more than one write for.
void land(Landing how, const std::string& text) {
  const stdfs::path file = stdfs::canonical(profiles_file());
  switch (how) {
    case Landing::Replace: {
      const stdfs::path temp = file.parent_path() / "outside.tmp";
      write_file(temp, text);
      stdfs::rename(temp, file);
      break;
    }
    case Landing::InPlace: write_in_place(file, text); break;
    case Landing::InPlaceTimeKept: {
      struct stat before {};
      ASSERT_EQ(::stat(file.c_str(), &before), 0);
      ASSERT_EQ(static_cast<std::size_t>(before.st_size), text.size());
      struct stat after {};
      do {
        write_in_place(file, text);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
      } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
      ASSERT_EQ(after.st_ino, before.st_ino);
      ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      break;
    }
    case Landing::LinkSwap: {
      const stdfs::path other = file.parent_path() / "other.toml";
      write_file(other, text);
      const stdfs::path link = profiles_file();
      const stdfs::path new_link = link.parent_path() / "profiles.link.tmp";
      stdfs::create_symlink(other, new_link);
      stdfs::rename(new_link, link);
      break;
    }
  }
}

// Another program's version that lands once, at `at` of the next rename of a save.
class LandsOnce {
 public:
  LandsOnce(fs::RenameStep at, Landing how, std::string text)
      : hook_([this, at, how, text = std::move(text)](fs::RenameStep step) {
          if (landed_ || step != at) return;
          landed_ = true;
          land(how, text);
        }) {}

  [[nodiscard]] bool landed() const { return landed_; }

 private:
  bool landed_ = false;
  RenameHook hook_;
};

// The outside version: "b" renamed, at the same size.
Config outside_version() {
  Config c = initial();
  c.profiles[1].name = "Z";
  return c;
}

class StoredConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { copy_ = saved_initial(); }

  // Nothing is left beside profiles.toml but the files the test put there.
  void expect_no_temporaries(const std::set<std::string>& others = {}) {
    std::set<std::string> expected{"profiles.toml"};
    expected.insert(others.begin(), others.end());
    EXPECT_EQ(entry_names(profiles_file().parent_path()), expected);
  }

  TempHome home_;
  StoredConfig copy_;
};

TEST_F(StoredConfigTest, AVersionLandingAtTheRenameIsLoadedAndTheChangeMadeAgainOnIt) {
  struct Case {
    const char* label;
    Landing how;
    fs::RenameStep step;
  };
  const Case cases[] = {
      {"replaced before the comparison", Landing::Replace, fs::RenameStep::BeforeComparison},
      {"replaced between the comparison and the exchange", Landing::Replace, fs::RenameStep::BeforeExchange},
      {"rewritten in place before the comparison", Landing::InPlace, fs::RenameStep::BeforeComparison},
      {"rewritten in place before the exchange", Landing::InPlace, fs::RenameStep::BeforeExchange},
      {"rewritten in place with its time put back", Landing::InPlaceTimeKept, fs::RenameStep::BeforeComparison},
      {"its link swapped", Landing::LinkSwap, fs::RenameStep::BeforeComparison},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home;
    StoredConfig copy = saved_initial();
    if (c.how == Landing::LinkSwap) {
      const stdfs::path file = profiles_file();
      stdfs::rename(file, file.parent_path() / "dotfile.toml");
      stdfs::create_symlink(file.parent_path() / "dotfile.toml", file);
      auto again = load_stored_config();
      ASSERT_TRUE(again);
      copy = std::move(*again);
    }
    // A rewrite in place with its time kept is of the same size; the other one grows the file,
    // so that it is a new version whatever the file system's clock.
    Config expected_outside = outside_version();
    if (c.how == Landing::InPlace) expected_outside.profiles[1].name = "Z 改名";
    const std::string landing_text = render_profiles_toml(expected_outside);

    int edits = 0;
    const LandsOnce landing(c.step, c.how, landing_text);
    LogCapture logs("info");
    auto saved = change_config(copy, "test", [&](LoadedConfig& cfg) {
      ++edits;
      return move_c_up(cfg);
    });
    ASSERT_TRUE(saved) << saved.error().describe();
    EXPECT_TRUE(*saved);
    EXPECT_TRUE(landing.landed());
    EXPECT_EQ(edits, 2) << "made again on the version that landed";
    EXPECT_EQ(on_disk(), moved_up(expected_outside)) << "both the other version and the change";
    EXPECT_EQ(copy.config(), on_disk());
    EXPECT_EQ(copy.file, config_file_identity()) << "the copy knows the version it wrote";
    EXPECT_TRUE(logs.contains(RELOADED)) << logs.joined();
    if (c.how == Landing::LinkSwap) {
      EXPECT_TRUE(stdfs::is_symlink(profiles_file())) << "written through the link";
      EXPECT_EQ(parse_profiles_toml(read_file(profiles_file().parent_path() / "dotfile.toml")), initial())
          << "the file the link left is not written";
    } else {
      EXPECT_EQ(entry_names(profiles_file().parent_path()), std::set<std::string>{"profiles.toml"})
          << "no temporary left";
    }
  }
}

TEST_F(StoredConfigTest, AFileThatChangesAtEveryRoundIsLeftAsItsWriterLeftIt) {
  int round = 0;
  std::string last;
  RenameHook hook([&](fs::RenameStep step) {
    if (step != fs::RenameStep::BeforeComparison) return;
    Config other = initial();
    other.profiles.push_back(make_profile("x" + std::to_string(++round), "外部", AuthChannel::Glm, "key-x"));
    last = render_profiles_toml(other);
    land(Landing::Replace, last);
  });
  auto saved = change_config(copy_, "test", move_c_up);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), CONFIG_KEEPS_CHANGING);
  EXPECT_EQ(round, CHANGE_ROUNDS);
  EXPECT_EQ(read_file(profiles_file()), last) << "the other writer's last version, untouched";
  auto last_version = parse_profiles_toml(last);
  ASSERT_TRUE(last_version);
  EXPECT_EQ(copy_.config(), moved_up(*last_version)) << "the change stays in the copy, on the last version read";
  expect_no_temporaries();
}

TEST_F(StoredConfigTest, ARewriteInPlaceThatKeepsTheSizeAndTheTimeIsSeenByTheNextChange) {
  land(Landing::InPlaceTimeKept, render_profiles_toml(outside_version()));
  LogCapture logs("info");
  auto saved = change_config(copy_, "test", move_c_up);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(logs.contains(RELOADED));
  EXPECT_EQ(on_disk(), moved_up(outside_version()));
}

TEST_F(StoredConfigTest, AChangeToNoFileMeetsAFileCreatedMeanwhile) {
  TempHome empty;
  StoredConfig copy;
  ASSERT_FALSE(config_file_identity()) << "no file yet";
  copy.file_loads = true;
  RenameHook hook([&](fs::RenameStep step) {
    if (step == fs::RenameStep::BeforeExchange && !stdfs::exists(profiles_file())) {
      write_file(profiles_file(), render_profiles_toml(initial()));
    }
  });
  auto saved = change_config(copy, "test", [](LoadedConfig& c) {
    upsert_profile(c, make_profile("n", "新的", AuthChannel::Glm, "key-n"));
    return true;
  });
  ASSERT_TRUE(saved) << saved.error().describe();
  Config expected = initial();
  expected.profiles.push_back(make_profile("n", "新的", AuthChannel::Glm, "key-n"));
  EXPECT_EQ(on_disk(), expected) << "the file created meanwhile, with the new profile";
}

// ---------------- a version another program writes in place ----------------

// Another program writing profiles.toml in place, as a shell redirect (`gen > profiles.toml`) or a
// script does: it truncates the file and writes its first `first_bytes` at once; the rest follows,
// and the file is closed, `pause` later on a thread of its own.
class InPlaceWriter {
 public:
  InPlaceWriter(std::string whole, std::size_t first_bytes, std::chrono::milliseconds pause,
                bool reader_along = false) {
    const stdfs::path file = stdfs::canonical(profiles_file());
    // Another program reading the file when the writer opens it: the kernel reports the two opens
    // as one, and the reader's close then leaves no holder counted.
    const int reader = reader_along ? ::open(file.c_str(), O_RDONLY) : -1;
    fd_ = ::open(file.c_str(), O_WRONLY | O_TRUNC);
    EXPECT_GE(fd_, 0);
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(::write(fd_, whole.data(), first_bytes), static_cast<ssize_t>(first_bytes));
    rest_ = std::thread([fd = fd_, rest = whole.substr(first_bytes), pause] {
      std::this_thread::sleep_for(pause);
      EXPECT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
      ::close(fd);
    });
  }
  ~InPlaceWriter() { finish(); }
  InPlaceWriter(const InPlaceWriter&) = delete;
  InPlaceWriter& operator=(const InPlaceWriter&) = delete;

  void finish() {
    if (rest_.joinable()) rest_.join();
  }

 private:
  int fd_ = -1;
  std::thread rest_;
};

// The writer's version: one profile more than the initial one, and "b" renamed.
Config writers_version() {
  Config c = outside_version();
  c.profiles.push_back(make_profile("d", "D", AuthChannel::Glm, "key-d"));
  return c;
}

// Where the writer's first part ends: after the first profile, which parses on its own.
std::size_t first_profile_only(const std::string& text) {
  return text.find("\n[[profiles]]", text.find("[[profiles]]"));
}

TEST_F(StoredConfigTest, AChangeWaitsForAWriterInPlaceAndIsMadeOnItsWholeVersion) {
  using std::chrono::milliseconds;
  struct Case {
    const char* label;
    bool at_the_rename;  // the writer begins between the change's flush and its rename
    bool first_part_parses;
    milliseconds pause;
    bool reader_along = false;
  };
  const Case cases[] = {
      {"truncated, nothing written yet", false, false, milliseconds(150)},
      {"a first part that parses", false, true, milliseconds(150)},
      {"a pause between the parts", false, true, milliseconds(400)},
      {"a reader holding the file when the writer opens it", false, true, milliseconds(150), true},
      {"truncated at the rename", true, false, milliseconds(150)},
      {"a first part that parses at the rename", true, true, milliseconds(150)},
  };
  const std::string whole = render_profiles_toml(writers_version());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home;
    StoredConfig copy = saved_initial();
    const std::size_t first = c.first_part_parses ? first_profile_only(whole) : 0;
    ASSERT_TRUE(!c.first_part_parses || parse_profiles_toml(whole.substr(0, first)));
    std::optional<InPlaceWriter> writer;
    if (!c.at_the_rename) writer.emplace(whole, first, c.pause, c.reader_along);
    RenameHook hook([&](fs::RenameStep step) {
      if (c.at_the_rename && !writer && step == fs::RenameStep::BeforeComparison) writer.emplace(whole, first, c.pause);
    });
    int edits = 0;
    auto saved = change_config(copy, "test", [&](LoadedConfig& cfg) {
      ++edits;
      return move_c_up(cfg);
    });
    ASSERT_TRUE(saved) << saved.error().describe();
    EXPECT_TRUE(*saved);
    EXPECT_EQ(edits, c.at_the_rename ? 2 : 1);
    writer->finish();
    EXPECT_EQ(on_disk(), moved_up(writers_version())) << "the writer's whole version, with the change on it";
    EXPECT_EQ(copy.config(), on_disk());
  }
}

TEST_F(StoredConfigTest, TheFileCheckTakesAVersionOnlyOnceItsWriterIsDone) {
  const std::string whole = render_profiles_toml(writers_version());
  InPlaceWriter writer(whole, first_profile_only(whole), std::chrono::milliseconds(100));
  EXPECT_EQ(follow_config_file(copy_, "test"), FileFollow::Unfinished);
  EXPECT_EQ(copy_.config(), initial()) << "the copy stays as it was";
  writer.finish();
  EXPECT_EQ(follow_config_file(copy_, "test"), FileFollow::Reloaded);
  EXPECT_EQ(copy_.config(), writers_version());
}

TEST_F(StoredConfigTest, AWriterThatDoesNotFinishInTimeHasTheChangeRefused) {
  const std::string before = read_file(profiles_file());
  const std::string whole = render_profiles_toml(writers_version());
  InPlaceWriter writer(whole, first_profile_only(whole), WHOLE_VERSION_WAIT + std::chrono::milliseconds(500));
  int edits = 0;
  auto saved = change_config(copy_, "test", [&](LoadedConfig& cfg) {
    ++edits;
    return move_c_up(cfg);
  });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), CONFIG_BEING_WRITTEN);
  EXPECT_EQ(edits, 0) << "nothing is made on a part";
  writer.finish();
  EXPECT_EQ(on_disk(), writers_version()) << "the writer's version, untouched";
}

TEST_F(StoredConfigTest, WhereTheWatchLostEventsAVersionIsWholeOnceItStoodStill) {
  // More events than the kernel queues for one watch: it drops the rest and says so.
  const stdfs::path dir = profiles_file().parent_path();
  const int queued = std::stoi(read_file("/proc/sys/fs/inotify/max_queued_events"));
  for (int i = 0; i <= queued; ++i) write_file(dir / (i % 2 == 0 ? "even" : "odd"), "x");
  write_in_place(profiles_file(), render_profiles_toml(outside_version()));
  const std::int64_t changed_ns = config_file_identity()->ctime_ns;
  const auto at = [&](std::chrono::milliseconds after) {
    return std::chrono::system_clock::time_point(std::chrono::nanoseconds(changed_ns) + after);
  };
  std::chrono::system_clock::time_point now = at(QUIET_INTERVAL / 2);
  set_wall_clock_for_testing([&] { return now; });
  EXPECT_EQ(follow_config_file(copy_, "test"), FileFollow::Unfinished) << "it may still be written";
  now = at(QUIET_INTERVAL);
  EXPECT_EQ(follow_config_file(copy_, "test"), FileFollow::Reloaded);
  set_wall_clock_for_testing(nullptr);
  EXPECT_EQ(copy_.config(), outside_version());
}

TEST_F(StoredConfigTest, ARewriteThatKeepsSizeAndTimeRightAfterTheRenameIsAnotherVersion) {
  Config other = moved_up(initial());
  other.profiles[0].name = "Z";  // "A", at the same size
  const LandsOnce landing(fs::RenameStep::AfterRename, Landing::InPlaceTimeKept, render_profiles_toml(other));
  ASSERT_TRUE(change_config(copy_, "test", move_c_up));
  ASSERT_TRUE(landing.landed());
  LogCapture logs("info");
  auto saved = change_config(copy_, "test", [](LoadedConfig& c) { return set_active_profile(c, "b"); });
  ASSERT_TRUE(saved);
  EXPECT_TRUE(logs.contains(RELOADED));
  Config expected = moved_up(initial());
  expected.profiles[0].name = "Z";
  expected.active = "b";
  EXPECT_EQ(on_disk(), expected) << "the rewrite is kept beside the second change";
}

TEST_F(StoredConfigTest, AVersionThatCannotBePutBackStaysBesideTheFile) {
  struct Case {
    const char* label;
    // What happens after the exchange swapped another version out.
    std::function<void()> after_exchange;
    // The change is in the file (else the version that landed last is, with the change made on it).
    bool write_in_place;
  };
  const Case cases[] = {
      {"a second rename lands before the swap back",
       [] { land(Landing::Replace, render_profiles_toml(writers_version())); }, false},
      {"the swap back is refused", [] { fs::refuse_exchange_for_testing(EIO); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home;
    StoredConfig copy = saved_initial();
    int exchanges = 0;
    RenameHook hook([&](fs::RenameStep step) {
      if (step == fs::RenameStep::BeforeExchange && ++exchanges == 1) {
        land(Landing::Replace, render_profiles_toml(outside_version()));
      }
      if (step == fs::RenameStep::AfterExchange && exchanges == 1) c.after_exchange();
    });
    LogCapture logs("info");
    auto saved = change_config(copy, "test", move_c_up);
    fs::refuse_exchange_for_testing(0);
    ASSERT_TRUE(saved) << saved.error().describe();
    const stdfs::path dir = profiles_file().parent_path();
    std::vector<stdfs::path> kept;
    for (const auto& e : stdfs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with("profiles.toml.other-writer-")) kept.push_back(e.path());
    }
    ASSERT_EQ(kept.size(), 1u) << entry_names(dir).size() << " entries";
    EXPECT_EQ(parse_profiles_toml(read_file(kept[0])), outside_version()) << "the version swapped out";
    EXPECT_TRUE(logs.contains("WARN tarn::core::config: 其他程序同时写入的 profiles.toml 未能放回原处，已保留为: " +
                              kept[0].string()))
        << logs.joined();
    EXPECT_EQ(on_disk(), c.write_in_place ? moved_up(initial()) : moved_up(writers_version()));
    EXPECT_EQ(entry_names(dir), (std::set<std::string>{"profiles.toml", kept[0].filename().string()}))
        << "no temporary left";
  }
}

TEST_F(StoredConfigTest, AnyRefusalOfTheExchangeFallsBackToARenameComparedRightBefore) {
  for (const int refusal : {EINVAL, ENOSYS, EPERM, EOPNOTSUPP, EACCES}) {
    for (const bool lands : {false, true}) {
      SCOPED_TRACE(std::string(fs::errno_text(refusal)) + (lands ? ", another version lands before it" : ""));
      TempHome home;
      StoredConfig copy = saved_initial();
      std::optional<LandsOnce> landing;
      if (lands)
        landing.emplace(fs::RenameStep::BeforeExchange, Landing::Replace, render_profiles_toml(outside_version()));
      fs::refuse_exchange_for_testing(refusal);
      auto saved = change_config(copy, "test", move_c_up);
      fs::refuse_exchange_for_testing(0);
      ASSERT_TRUE(saved) << saved.error().describe();
      EXPECT_EQ(on_disk(), moved_up(lands ? outside_version() : initial()));
      EXPECT_EQ(entry_names(profiles_file().parent_path()), std::set<std::string>{"profiles.toml"});
    }
  }
}

TEST_F(StoredConfigTest, AnEditThatFindsNothingToChangeSavesNothing) {
  const fs::Identity before = config_file_identity();
  LogCapture logs("info");
  auto saved = change_config(copy_, "test", [](LoadedConfig& c) { return store_test_result(c.profiles, "gone", {}); });
  ASSERT_TRUE(saved);
  EXPECT_FALSE(*saved);
  EXPECT_EQ(config_file_identity(), before) << "the file is not written";
  EXPECT_FALSE(logs.contains("配置已保存")) << logs.joined();
}

// ---------------- a profile put into effect ----------------

struct Writes {
  std::vector<Profile> profiles;
  std::vector<std::string> lines;
  bool fail = false;

  ProfileEffect effect(bool go_on_after_failure, bool after_save = false) {
    return ProfileEffect{
        .profile = [](const LoadedConfig& c) { return active_profile(c); },
        .write = [this](const Profile& p) -> Result<void> {
          lines.push_back("write " + p.id);
          if (fail) return vesk::fail("写入失败");
          profiles.push_back(p);
          return {};
        },
        .write_failed =
            [this, go_on_after_failure](const Error& e) {
              lines.push_back("write failed: " + e.message());
              return go_on_after_failure;
            },
        .save_failed = [this](const Error& e) { lines.push_back("save failed: " + e.message()); },
        .after_save = after_save,
    };
  }
};

TEST_F(StoredConfigTest, TheProfileIsWrittenAgainOnlyWhenTheVersionThatLandedChangedIt) {
  for (const bool changes_the_profile : {true, false}) {
    SCOPED_TRACE(changes_the_profile ? "the other version changes the profile" : "it changes another");
    StoredConfig copy = saved_initial();
    Config other = initial();
    if (changes_the_profile) other.profiles[1].credential = "key-b-new";
    else other.profiles[2].name = "C 改名";
    const LandsOnce landing(fs::RenameStep::BeforeComparison, Landing::Replace, render_profiles_toml(other));
    Writes writes;
    const EffectOutcome done = put_profile_in_effect(
        copy, "test", [](LoadedConfig& c) { return set_active_profile(c, "b"); }, writes.effect(true));
    EXPECT_TRUE(done.changed && done.written && done.saved);
    other.active = "b";
    EXPECT_EQ(on_disk(), other);
    std::vector<Profile> expected{initial().profiles[1]};
    if (changes_the_profile) expected.push_back(other.profiles[1]);
    EXPECT_EQ(writes.profiles, expected) << "each profile written is the one the file holds then";
  }
}

TEST_F(StoredConfigTest, ASwitchWhoseProfileTheVersionAtTheRenameNoLongerHoldsSaysSo) {
  Config without_b = initial();
  without_b.profiles.erase(without_b.profiles.begin() + 1);
  const LandsOnce landing(fs::RenameStep::BeforeComparison, Landing::Replace, render_profiles_toml(without_b));
  Writes writes;
  LogCapture logs("info");
  const EffectOutcome done = put_profile_in_effect(
      copy_, "test", [](LoadedConfig& c) { return set_active_profile(c, "b"); }, writes.effect(true));
  EXPECT_FALSE(done.changed);
  EXPECT_FALSE(done.saved);
  EXPECT_TRUE(done.written) << "Claude Code's settings were written first";
  EXPECT_EQ(writes.lines, std::vector<std::string>{"write b"});
  EXPECT_EQ(on_disk(), without_b) << "the version that landed, untouched";
  EXPECT_TRUE(logs.contains("WARN test: 档案「B」已不在 profiles.toml 中")) << logs.joined();
}

TEST_F(StoredConfigTest, AFailedWriteGoesOnToTheSaveOrStopsItByTheCallersRule) {
  for (const bool go_on : {true, false}) {
    SCOPED_TRACE(go_on ? "the rule goes on" : "the rule stops");
    StoredConfig copy = saved_initial();
    Writes writes;
    writes.fail = true;
    const EffectOutcome done = put_profile_in_effect(
        copy, "test", [](LoadedConfig& c) { return set_active_profile(c, "b"); }, writes.effect(go_on));
    EXPECT_TRUE(done.changed);
    EXPECT_FALSE(done.written);
    EXPECT_EQ(done.saved, go_on);
    EXPECT_EQ(on_disk().active, std::optional<std::string>(go_on ? "b" : "a"));
    EXPECT_EQ(copy.active, std::optional<std::string>("b")) << "the change stays in the copy";
    EXPECT_EQ(writes.lines, (std::vector<std::string>{"write b", "write failed: 写入失败"}));
  }
}

TEST_F(StoredConfigTest, AWriteAfterTheSaveComesAlsoWhenTheSaveFailed) {
  // A directory where profiles.toml should be: the save fails, the write still comes.
  stdfs::remove(profiles_file());
  stdfs::create_directories(profiles_file() / "child");
  StoredConfig copy(LoadedConfig{initial().profiles, std::string("a"), false});
  Writes writes;
  const EffectOutcome done = put_profile_in_effect(
      copy, "test",
      [](LoadedConfig& c) {
        c.profiles[0].default_model = "glm-4.7";
        return true;
      },
      writes.effect(true, true));
  EXPECT_FALSE(done.saved);
  EXPECT_TRUE(done.written);
  ASSERT_EQ(writes.lines.size(), 2u);
  EXPECT_TRUE(writes.lines[0].starts_with("save failed: ")) << writes.lines[0];
  EXPECT_EQ(writes.lines[1], "write a") << "the save's line first, as the steps come";
  ASSERT_EQ(writes.profiles.size(), 1u);
  EXPECT_EQ(writes.profiles[0].default_model, std::optional<std::string>("glm-4.7"));
}

}  // namespace
}  // namespace vesk
