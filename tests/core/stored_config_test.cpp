// Changes of the configuration against other writers of profiles.toml: a version that lands
// while a change is being saved (between its flush and its rename, by a replacement, a rewrite in
// place or a link swap) is loaded and the change made again on it; a file that changes at every
// round is left as its writer left it; a rewrite that keeps the size and puts the time back is
// still a new version; and a profile put into effect is written again when a reload changed it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/open_writers.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "core/put_in_effect.h"
#include "core/read_lease.h"
#include "core/stored_config.h"
#include "core/test_report.h"
#include "support/outside_writes.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

namespace stdfs = std::filesystem;
using testing::entry_names;
using testing::InPlaceWriter;
using testing::Landing;
using testing::LandsOnce;
using testing::LogCapture;
using testing::make_profile;
using testing::ProcessView;
using testing::read_file;
using testing::RefusedLeases;
using testing::RenameHook;
using testing::TempHome;
using testing::write_file;
using testing::write_in_place;
using testing::WRITER_BASES;
using testing::WriterBasis;

// The exact info line a change or a file check logs, under the "test" source it is given, when it
// finds profiles.toml holding another version than the copy and reloads it; tests look for it with
// LogCapture::contains.
constexpr const char* RELOADED = "INFO test: 检测到 profiles.toml 变化，重新加载配置";

// The baseline every test starts from: three profiles a, b and c on the Glm channel, with "a"
// active. saved_initial writes it, and the expected results are built from it.
Config initial() {
  return Config{{make_profile("a", "A", AuthChannel::Glm, "key-a"), make_profile("b", "B", AuthChannel::Glm, "key-b"),
                 make_profile("c", "C", AuthChannel::Glm, "key-c")},
                std::string("a")};
}

// The edit every test makes: "c" one place up, which gives another list when it is applied twice.
bool move_c_up(LoadedConfig& c) { return move_profile_up(c.profiles, "c"); }

// Takes the Config by value, so the caller's stays as it was, and applies the same move the edit
// makes. For example a, b, c becomes a, c, b, which is what the file should hold after one change.
Config moved_up(Config c) {
  move_profile_up(c.profiles, "c");
  return c;
}

// Resolved on each call, so inside a loop's own TempHome it gives the path in that home rather
// than the fixture's.
stdfs::path profiles_file() { return *profiles_toml_path(); }

// A file that does not parse marks the test failed and yields an empty Config, so the comparison
// that follows fails as well rather than reading a missing value.
Config on_disk() {
  auto parsed = parse_profiles_toml(read_file(profiles_file()));
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : Config{};
}

// profiles.toml written with the initial configuration, and a copy loaded from it.
StoredConfig saved_initial() {
  // The copy is loaded after the save, so it holds the identity of the version the file has now. A
  // failed save or load marks the test failed and gives a default StoredConfig.
  EXPECT_TRUE(save_config(initial()));
  auto loaded = load_stored_config();
  EXPECT_TRUE(loaded);
  return loaded ? std::move(*loaded) : StoredConfig{};
}

// The outside version: "b" renamed, at the same size.
Config outside_version() {
  Config c = initial();
  // "Z" has the same length as "B", so the rendered text keeps the file's size. This lets a
  // rewrite in place that also puts the times back differ from the saved file only in its content.
  c.profiles[1].name = "Z";
  return c;
}

// Each test gets a fresh TempHome and, in SetUp, a copy loaded from the initial configuration
// written into it. Tests that loop make their own TempHome and copy for each case instead.
class StoredConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { copy_ = saved_initial(); }

  // Nothing is left beside profiles.toml but the files the test put there.
  void expect_no_temporaries(const std::set<std::string>& others = {}) {
    // The directory listing is compared whole, so any temporary a save left behind, or a file the
    // test did not name, fails the check.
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
  // Each way another version can land is tried at the points of the rename it matters for. A
  // replacement, a rewrite in place and an append are each tried both before the comparison and
  // before the exchange.
  const Case cases[] = {
      {"replaced before the comparison", Landing::Replace, fs::RenameStep::BeforeComparison},
      {"replaced between the comparison and the exchange", Landing::Replace, fs::RenameStep::BeforeExchange},
      {"rewritten in place before the comparison", Landing::InPlace, fs::RenameStep::BeforeComparison},
      {"rewritten in place before the exchange", Landing::InPlace, fs::RenameStep::BeforeExchange},
      {"appended to before the comparison", Landing::Append, fs::RenameStep::BeforeComparison},
      {"appended to before the exchange", Landing::Append, fs::RenameStep::BeforeExchange},
      {"rewritten in place with its time put back", Landing::InPlaceTimeKept, fs::RenameStep::BeforeComparison},
      {"its link swapped", Landing::LinkSwap, fs::RenameStep::BeforeComparison},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh home for each case, so that one case's landed version or leftover files never reach
    // the next.
    TempHome home;
    StoredConfig copy = saved_initial();
    // For the link swap the real file is moved to dotfile.toml and profiles.toml becomes a symlink
    // to it. The copy is then loaded again, so it starts from the version read through the link,
    // and only then does the landing swap the link.
    if (c.how == Landing::LinkSwap) {
      const stdfs::path file = profiles_file();
      stdfs::rename(file, file.parent_path() / "dotfile.toml");
      stdfs::create_symlink(file.parent_path() / "dotfile.toml", file);
      auto again = load_stored_config();
      ASSERT_TRUE(again);
      copy = std::move(*again);
    }
    // A rewrite in place with its time kept is of the same size; the other one grows the file,
    // so that it is a new version whatever the file system's clock. An append adds a profile.
    Config expected_outside = outside_version();
    // A longer name than "B" grows the file, so the rewrite is a new version even where the file
    // system's times are coarse.
    if (c.how == Landing::InPlace) expected_outside.profiles[1].name = "Z 改名";
    std::string landing_text = render_profiles_toml(expected_outside);
    // The appended text is a newline and then a one-profile configuration with no active profile.
    // Added at the end of the file, it parses as a fourth profile of the same list, so the
    // expected configuration is the initial one plus "d".
    if (c.how == Landing::Append) {
      const Profile added = make_profile("d", "D", AuthChannel::Glm, "key-d");
      expected_outside = initial();
      expected_outside.profiles.push_back(added);
      landing_text = "\n" + render_profiles_toml(Config{{added}, std::nullopt});
    }

    // The configurations the edit was made on. A landing that puts its times back after its
    // close may be read between the two and met again at the rename: how many rounds that takes
    // is the scheduler's, what the edit was made on is not.
    std::vector<Config> made_on;
    // The landing happens once, at the given step of the rename, in the given way.
    LandsOnce landing(profiles_file(), c.step, c.how, landing_text);
    LogCapture logs("info");
    // The edit records each configuration it is given. change_config calls it again after
    // reloading a version that landed, so made_on shows every round.
    auto saved = change_config(copy, "test", [&](LoadedConfig& cfg) {
      made_on.push_back(cfg.config());
      return move_c_up(cfg);
    });
    // finish comes before the first ASSERT, which would return from the loop body if it failed.
    landing.finish();
    // The result nests a bool: the outer one says no error occurred, the inner one that something
    // was saved.
    ASSERT_TRUE(saved) << saved.error().describe();
    EXPECT_TRUE(*saved);
    EXPECT_TRUE(landing.landed());
    // At least two rounds: one on the copy's version, and one more on the version that landed.
    ASSERT_GE(made_on.size(), 2u);
    EXPECT_EQ(made_on.front(), initial()) << "first made on the version the copy held";
    EXPECT_EQ(made_on.back(), expected_outside) << "made again on the version that landed";
    // With a landing that puts its times back, extra rounds may happen, so every round is checked
    // rather than a count.
    for (const Config& version : made_on) {
      EXPECT_TRUE(version == initial() || version == expected_outside) << "never made on anything else";
    }
    EXPECT_EQ(on_disk(), moved_up(expected_outside)) << "both the other version and the change";
    EXPECT_EQ(copy.config(), on_disk());
    // The copy records the identity of the file it wrote itself. Without this, the next check
    // would take the copy's own write for another writer's version.
    EXPECT_EQ(copy.held.file, config_file_identity()) << "the copy knows the version it wrote";
    EXPECT_TRUE(logs.contains(RELOADED)) << logs.joined();
    if (c.how == Landing::LinkSwap) {
      EXPECT_TRUE(stdfs::is_symlink(profiles_file())) << "written through the link";
      // The link is written through, and the old target, dotfile.toml, still holds the initial
      // configuration.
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
  // At every comparison the hook replaces the file with a version carrying a new profile x1, x2
  // and so on. Every round therefore finds a version it has not seen, and change_config never
  // reaches a rename it can keep.
  RenameHook hook([&](fs::RenameStep step) {
    if (step != fs::RenameStep::BeforeComparison) return;
    Config other = initial();
    other.profiles.push_back(make_profile("x" + std::to_string(++round), "外部", AuthChannel::Glm, "key-x"));
    last = render_profiles_toml(other);
    testing::land(profiles_file(), Landing::Replace, last);
  });
  auto saved = change_config(copy_, "test", move_c_up);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), CONFIG_KEEPS_CHANGING);
  // One landing per round, so round equal to CHANGE_ROUNDS shows that change_config tried exactly
  // that many rounds before it gave up.
  EXPECT_EQ(round, CHANGE_ROUNDS);
  EXPECT_EQ(read_file(profiles_file()), last) << "the other writer's last version, untouched";
  auto last_version = parse_profiles_toml(last);
  ASSERT_TRUE(last_version);
  // The failed change is not lost from the copy: the copy holds it, made on the last version it
  // read.
  EXPECT_EQ(copy_.config(), moved_up(*last_version)) << "the change stays in the copy, on the last version read";
  expect_no_temporaries();
}

TEST_F(StoredConfigTest, ARewriteInPlaceThatKeepsTheSizeAndTheTimeIsSeenByTheNextChange) {
  // Same size and the same times as the saved file, so only the content differs. The next change
  // must still see it as a new version and log the reload.
  testing::land(profiles_file(), Landing::InPlaceTimeKept, render_profiles_toml(outside_version()));
  LogCapture logs("info");
  auto saved = change_config(copy_, "test", move_c_up);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(logs.contains(RELOADED));
  EXPECT_EQ(on_disk(), moved_up(outside_version()));
}

TEST_F(StoredConfigTest, AChangeToNoFileMeetsAFileCreatedMeanwhile) {
  // An empty home with no profiles.toml in it, and a default copy that holds no version read.
  TempHome empty;
  StoredConfig copy;
  ASSERT_FALSE(config_file_identity()) << "no file yet";
  copy.file_loads = true;
  // The file is created only at the first exchange; the exists check keeps later rounds from
  // writing it again. The change, made on no file, must then meet this file and be made again on
  // it.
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
  // Result: the three initial profiles from the file created meanwhile, plus "n".
  EXPECT_EQ(on_disk(), expected) << "the file created meanwhile, with the new profile";
}

// The writer's version: one profile more than the initial one, and "b" renamed.
Config writers_version() {
  // Built on outside_version, so "b" is renamed as well as "d" being added.
  Config c = outside_version();
  c.profiles.push_back(make_profile("d", "D", AuthChannel::Glm, "key-d"));
  return c;
}

// Where the writer's first part ends: after the first profile, which parses on its own.
std::size_t first_profile_only(const std::string& text) {
  // Finds the first header, then the next header line after it; the index returned is the newline
  // before the second profile. For "[[profiles]]…a…\n[[profiles]]…b…" it is that newline's
  // position, so substr(0, it) holds profile "a" alone. With only one profile the result is npos.
  return text.find("\n[[profiles]]", text.find("[[profiles]]"));
}

// move_c_up that keeps every configuration it was applied to.
ConfigEdit recording_move_c_up(std::vector<Config>& seen) {
  // seen is captured by reference, so the vector must outlive every call of the returned edit.
  return [&seen](LoadedConfig& cfg) {
    seen.push_back(cfg.config());
    return move_c_up(cfg);
  };
}

// Each case crosses when the writer opens the file (before the change, or at its rename) with
// whether its first part parses and how long it pauses. The change must wait for the writer's
// whole version and never make the edit on a part.
TEST_F(StoredConfigTest, AChangeWaitsForAWriterInPlaceAndIsMadeOnItsWholeVersion) {
  using std::chrono::milliseconds;
  struct Case {
    const char* label;
    bool at_the_rename;  // the writer opens the file between the change's read and its rename
    bool first_part_parses;
    InPlaceWriter::Options options;
  };
  const Case cases[] = {
      {"truncated, nothing written yet", false, false, {.pause = milliseconds(150)}},
      {"a first part that parses", false, true, {.pause = milliseconds(150)}},
      {"a pause between the parts", false, true, {.pause = milliseconds(400)}},
      {"a reader holding the file when the writer opens it",
       false,
       true,
       {.pause = milliseconds(150), .reader_along = true}},
      {"truncated at the rename", true, false, {.pause = milliseconds(150)}},
      {"a first part that parses at the rename", true, true, {.pause = milliseconds(150)}},
  };
  const std::string whole = render_profiles_toml(writers_version());
  // Every case is run again for each entry of WRITER_BASES; each entry sets the lease refusal, so
  // that every way of telling a writer is done gets tried.
  for (const WriterBasis& basis : WRITER_BASES) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(basis.label) + ": " + c.label);
      TempHome home;
      StoredConfig copy = saved_initial();
      const RefusedLeases refused(basis.lease_refusal);
      // A zero length means the writer truncates the file and writes nothing before its pause.
      const std::size_t first = c.first_part_parses ? first_profile_only(whole) : 0;
      // Checks the case's premise, so that a "first part that parses" case really leaves a partial
      // file that looks valid.
      ASSERT_TRUE(!c.first_part_parses || parse_profiles_toml(whole.substr(0, first)));
      std::optional<InPlaceWriter> writer;
      if (!c.at_the_rename) writer.emplace(profiles_file(), whole, first, c.options);
      RenameHook hook([&](fs::RenameStep step) {
        // The !writer guard starts the writer at the first comparison only, however many rounds
        // follow.
        if (c.at_the_rename && !writer && step == fs::RenameStep::BeforeComparison)
          writer.emplace(profiles_file(), whole, first, c.options);
      });
      std::vector<Config> seen;
      auto saved = change_config(copy, "test", recording_move_c_up(seen));
      ASSERT_TRUE(writer) << "the writer began";
      // The writer is finished before the result is asserted, so a failed assertion does not
      // return while it is still writing.
      writer->finish();
      ASSERT_TRUE(saved) << saved.error().describe();
      EXPECT_TRUE(*saved);
      for (const Config& made_on : seen) {
        // Any round made on a part of the writer's file would be neither of these two versions.
        EXPECT_TRUE(made_on == initial() || made_on == writers_version()) << "never made on a part";
      }
      EXPECT_EQ(on_disk(), moved_up(writers_version())) << "the writer's whole version, with the change on it";
      EXPECT_EQ(copy.config(), on_disk());
    }
  }
}

TEST_F(StoredConfigTest, AWriterThatOpenedTheFileBeforeAChangeAndAppendsAfterItHasItsAppendKept) {
  // The test's shell comment shows the pattern: the file opened for append before the change, and
  // written to after it.
  const Profile added = make_profile("d", "D", AuthChannel::Glm, "key-d");
  const std::string appended = "\n" + render_profiles_toml(Config{{added}, std::nullopt});
  Config expected = initial();
  expected.profiles.push_back(added);
  for (const WriterBasis& basis : WRITER_BASES) {
    SCOPED_TRACE(basis.label);
    TempHome home;
    StoredConfig copy = saved_initial();
    const RefusedLeases refused(basis.lease_refusal);
    // `{ sleep 0.3; cat part; } >> profiles.toml`: open before the click, nothing written yet.
    InPlaceWriter writer(profiles_file(), appended, 0, {.pause = std::chrono::milliseconds(300), .append = true});
    auto saved = change_config(copy, "test", move_c_up);
    writer.finish();
    ASSERT_TRUE(saved) << saved.error().describe();
    // The result holds both the append and the change, so neither one overwrote the other.
    EXPECT_EQ(on_disk(), moved_up(expected));
  }
}

TEST_F(StoredConfigTest, TheFileCheckTakesAVersionOnlyOnceItsWriterIsDone) {
  const std::string whole = render_profiles_toml(writers_version());
  // With held set, the writer stops after the first profile and keeps the file open until let_go.
  InPlaceWriter writer(profiles_file(), whole, first_profile_only(whole), {.held = true});
  // The partial file parses, but the check still refuses to take it while the writer holds the
  // file.
  EXPECT_EQ(follow_config_file(copy_, "test"), FileFollow::Unfinished);
  EXPECT_EQ(copy_.config(), initial()) << "the copy stays as it was";
  writer.let_go();
  writer.finish();
  EXPECT_EQ(follow_config_file(copy_, "test"), FileFollow::Reloaded);
  EXPECT_EQ(copy_.config(), writers_version());
}

TEST_F(StoredConfigTest, AWriterStallingPastTheWaitIsNeverTakenForDone) {
  for (const WriterBasis& basis : WRITER_BASES) {
    SCOPED_TRACE(basis.label);
    TempHome home;
    StoredConfig copy = saved_initial();
    const RefusedLeases refused(basis.lease_refusal);
    const std::string whole = render_profiles_toml(writers_version());
    InPlaceWriter writer(profiles_file(), whole, first_profile_only(whole), {.held = true});
    // The window's copy beside the tray's.
    StoredConfig window = copy;
    // Two clicks: a second change, tried after the first was refused, must not take the part
    // either.
    for (int click = 1; click <= 2; ++click) {
      SCOPED_TRACE("click " + std::to_string(click));
      std::vector<Config> seen;
      auto saved = change_config(copy, "test", recording_move_c_up(seen));
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(), CONFIG_BEING_WRITTEN);
      for (const Config& made_on : seen) EXPECT_EQ(made_on, initial()) << "nothing is made on a part";
      EXPECT_EQ(copy.config(), initial());
      EXPECT_EQ(follow_config_file(window, "test"), FileFollow::Unfinished);
      EXPECT_EQ(window.config(), initial()) << "the window keeps showing the last whole version";
    }
    // Neither click wrote anything: the file still holds exactly the writer's first part.
    EXPECT_EQ(read_file(profiles_file()), whole.substr(0, first_profile_only(whole))) << "the writer's part, untouched";
    writer.let_go();
    writer.finish();
    EXPECT_EQ(follow_config_file(window, "test"), FileFollow::Reloaded);
    EXPECT_EQ(window.config(), writers_version());
    // Once the writer is done, the same copy changes normally on the writer's whole version.
    auto saved = change_config(copy, "test", move_c_up);
    ASSERT_TRUE(saved) << saved.error().describe();
    EXPECT_EQ(on_disk(), moved_up(writers_version())) << "the next change is made on the writer's whole version";
  }
}

TEST_F(StoredConfigTest, AChangeWaitsAtMostTheWaitInAllItsRounds) {
  // At every round's rename a writer opens the file and takes 0.7 s to write its version: the
  // rounds together would wait longer than one change may.
  std::vector<std::unique_ptr<InPlaceWriter>> writers;
  // At every round's comparison a new writer opens the file, writes a version named for its round
  // after 700 ms, and is kept in writers. Each round therefore waits again for a new writer.
  RenameHook hook([&](fs::RenameStep step) {
    if (step != fs::RenameStep::BeforeComparison) return;
    Config version = initial();
    version.profiles[1].name = "第" + std::to_string(writers.size() + 1) + "版";
    writers.push_back(std::make_unique<InPlaceWriter>(profiles_file(), render_profiles_toml(version), 0,
                                                      InPlaceWriter::Options{.pause = std::chrono::milliseconds(700)}));
  });
  auto saved = change_config(copy_, "test", move_c_up);
  // The count is taken before clear() destroys the writers.
  const std::size_t rounds = writers.size();
  writers.clear();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), CONFIG_BEING_WRITTEN);
  // Fewer rounds than CHANGE_ROUNDS shows that a single wait shared by all the rounds ran out
  // before the rounds did.
  EXPECT_LT(rounds, static_cast<std::size_t>(CHANGE_ROUNDS)) << "refused once the one wait ran out";
}

TEST_F(StoredConfigTest, AStartUpLoadThatFailedLeavesTheNextLookToLoadTheFile) {
  const std::string whole = render_profiles_toml(writers_version());
  struct Case {
    const char* label;
    std::function<void(StoredConfig&)> look;
    Config expected;
  };
  Config switched = writers_version();
  switched.active = "b";
  // Both kinds of look are tried: the file check, and a change that makes "b" active. Each runs on
  // a copy that never loaded a file.
  const Case cases[] = {
      {"the file check", [](StoredConfig& c) { EXPECT_EQ(follow_config_file(c, "test"), FileFollow::Reloaded); },
       writers_version()},
      {"a change",
       [](StoredConfig& c) {
         EXPECT_TRUE(change_config(c, "test", [](LoadedConfig& cfg) { return set_active_profile(cfg, "b"); }));
       },
       switched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home;
    ASSERT_TRUE(save_config(initial()));
    InPlaceWriter writer(profiles_file(), whole, first_profile_only(whole), {.held = true});
    auto loaded = load_stored_config();
    // The start-up load finds the writer at work and is refused.
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), CONFIG_BEING_WRITTEN);
    // What the program starts with then: no profiles, and no version read.
    StoredConfig started;
    writer.let_go();
    writer.finish();
    c.look(started);
    EXPECT_EQ(started.config(), c.expected);
    // The whole version reaches the file, and with the change it is kept there too.
    EXPECT_EQ(on_disk(), c.expected) << "nothing lost";
  }
}

TEST_F(StoredConfigTest, AFileRenamedAwayForAMomentIsWaitedForAndAFileGoneForGoodIsNoProfiles) {
  // The program's own clock stands still: the file never stays away long enough on it.
  auto now = std::chrono::steady_clock::now();
  // The lambda captures now by reference, so each later "now +=" moves the program's clock.
  set_steady_clock_for_testing([&] { return now; });
  const stdfs::path file = profiles_file();
  stdfs::rename(file, file.string() + "~");
  // The file is missing, but the clock has not moved, so the check cannot yet tell a rename away
  // from a removal.
  EXPECT_EQ(follow_config_file(copy_, "test"), FileFollow::Unfinished);
  EXPECT_EQ(copy_.config(), initial()) << "the copy stays while the file may come back";
  // The new version arrives while a change waits for it, as an editor or an install puts it there.
  std::thread back([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write_file(file.parent_path() / "new.tmp", render_profiles_toml(outside_version()));
    stdfs::rename(file.parent_path() / "new.tmp", file);
  });
  auto saved = change_config(copy_, "test", move_c_up);
  back.join();
  ASSERT_TRUE(saved) << saved.error().describe();
  EXPECT_EQ(on_disk(), moved_up(outside_version())) << "made on the new version";

  stdfs::remove(file);
  EXPECT_EQ(follow_config_file(copy_, "test"), FileFollow::Unfinished);
  now += QUIET_INTERVAL;
  // With the clock moved on by QUIET_INTERVAL, the file counts as gone and the copy reloads to no
  // profiles.
  EXPECT_EQ(follow_config_file(copy_, "test"), FileFollow::Reloaded) << "gone once it stayed away";
  // The real clock is put back before the expectation, so a failing check leaves no frozen clock
  // for later tests.
  set_steady_clock_for_testing(nullptr);
  EXPECT_TRUE(copy_.profiles.empty());
}

// Where no lease is had, the kernel's list of open files tells of this user's writers, and the
// watch of the others' (whose lists the kernel keeps from this user); the log names the basis
// once.
TEST_F(StoredConfigTest, WithoutALeaseTheOpenFilesOrTheWatchTellWhenAWriterIsDoneAndTheLogSaysSoOnce) {
  struct Case {
    const char* label;
    fs::ProcessView view;
    std::string basis;
  };
  // Three views of the process list, each with the log line that names the basis used. Every case
  // is run under both EINVAL and EACCES lease refusals.
  const Case cases[] = {
      {"every process shown", fs::ProcessView::AsTheKernelShows, "改由 /proc 中各进程打开的文件判断其他程序是否已写完"},
      {"the writer's process hidden", fs::ProcessView::AllHidden,
       "改由 /proc 中各进程打开的文件判断其他程序是否已写完；当前用户看不到的其他用户进程由 inotify 监视判断"},
      {"no list of processes", fs::ProcessView::NotListed, "改由 inotify 监视判断其他程序是否已写完"},
  };
  for (const Case& c : cases) {
    for (const int refusal : {EINVAL, EACCES}) {
      // The trace names the case and the errno text, so a failure shows which of the six runs
      // failed.
      SCOPED_TRACE(std::string(c.label) + ", " + fs::errno_text(refusal));
      TempHome home;
      StoredConfig copy = saved_initial();
      const ProcessView view(c.view);
      const RefusedLeases refused(refusal);
      LogCapture logs("info");
      const std::string whole = render_profiles_toml(writers_version());
      {
        // A pause longer than the quiet interval: only the writer's close tells it is done.
        InPlaceWriter writer(profiles_file(), whole, first_profile_only(whole),
                             {.pause = std::chrono::milliseconds(500)});
        auto saved = change_config(copy, "test", move_c_up);
        writer.finish();
        ASSERT_TRUE(saved) << saved.error().describe();
      }
      EXPECT_EQ(on_disk(), moved_up(writers_version()));
      // A second change in the same run, so that counting the log line as 1 shows it is written
      // only once across changes.
      EXPECT_TRUE(change_config(copy, "test", [](LoadedConfig& cfg) { return set_active_profile(cfg, "b"); }));
      // The expected line joins the refusal reason and errno text for this refusal with the case's
      // basis text.
      EXPECT_EQ(logs.count("INFO tarn::core::config: 无法取得 profiles.toml 的读租约（" +
                           fs::lease_refusal_reason(refusal) + ": " + fs::errno_text(refusal) + "），" + c.basis),
                1u)
          << logs.joined();
    }
  }
}

TEST_F(StoredConfigTest, WithNeitherALeaseNorTheEventsAVersionIsWholeOnceItStoodStillByTheProgramsClock) {
  // No process list and leases refused: only the file's stillness, measured on the program's
  // clock, can say the version is whole.
  const ProcessView view(fs::ProcessView::NotListed);
  fs::refuse_leases_for_testing(EOPNOTSUPP);
  // More events than the kernel queues for one watch: it drops the rest and says so.
  const stdfs::path dir = profiles_file().parent_path();
  const int queued = std::stoi(read_file("/proc/sys/fs/inotify/max_queued_events"));
  // One more write than max_queued_events, alternating between two files, overflows the directory
  // watch's queue.
  for (int i = 0; i <= queued; ++i) write_file(dir / (i % 2 == 0 ? "even" : "odd"), "x");
  write_in_place(profiles_file(), render_profiles_toml(outside_version()));
  // Its times an hour ahead of the wall clock, as a file saved before the clock was set back.
  const timespec ahead{::time(nullptr) + 3600, 0};
  const timespec times[2] = {ahead, ahead};
  // Both access and modification times are set an hour ahead, so the file's own times cannot show
  // it standing still.
  ASSERT_EQ(::utimensat(AT_FDCWD, profiles_file().c_str(), times, 0), 0);
  auto now = std::chrono::steady_clock::now();
  set_steady_clock_for_testing([&] { return now; });
  EXPECT_EQ(follow_config_file(copy_, "test"), FileFollow::Unfinished) << "it may still be written";
  // Half of QUIET_INTERVAL is not enough; a full QUIET_INTERVAL on the program's clock is.
  now += QUIET_INTERVAL / 2;
  EXPECT_EQ(follow_config_file(copy_, "test"), FileFollow::Unfinished);
  now += QUIET_INTERVAL / 2;
  EXPECT_EQ(follow_config_file(copy_, "test"), FileFollow::Reloaded);
  set_steady_clock_for_testing(nullptr);
  fs::refuse_leases_for_testing(0);
  EXPECT_EQ(copy_.config(), outside_version());
}

TEST_F(StoredConfigTest, AFileWhoseTimesAreAheadOfTheClockLoadsAtStartUp) {
  // A refusal of 0 lets the lease be had; EINVAL runs the same load without one.
  for (const int refusal : {0, EINVAL}) {
    SCOPED_TRACE(refusal == 0 ? "under a lease" : "without a lease");
    TempHome home;
    ASSERT_TRUE(save_config(initial()));
    const timespec ahead{::time(nullptr) + 3600, 0};
    const timespec times[2] = {ahead, ahead};
    ASSERT_EQ(::utimensat(AT_FDCWD, profiles_file().c_str(), times, 0), 0);
    fs::refuse_leases_for_testing(refusal);
    // Times an hour ahead must not make the start-up load wait for the file to stand still.
    auto loaded = load_stored_config();
    fs::refuse_leases_for_testing(0);
    ASSERT_TRUE(loaded) << loaded.error().describe();
    EXPECT_EQ(loaded->config(), initial());
  }
}

TEST_F(StoredConfigTest, ARewriteThatKeepsSizeAndTimeRightAfterTheRenameIsAnotherVersion) {
  Config other = moved_up(initial());
  // "Z" replaces "A" at the same size, and the landing also keeps the times, so size and time
  // cannot tell it apart from the change's own write.
  other.profiles[0].name = "Z";  // "A", at the same size
  // The rewrite lands right after the change's rename, onto the version the copy believes it
  // wrote.
  LandsOnce landing(profiles_file(), fs::RenameStep::AfterRename, Landing::InPlaceTimeKept,
                    render_profiles_toml(other));
  ASSERT_TRUE(change_config(copy_, "test", move_c_up));
  landing.finish();
  ASSERT_TRUE(landing.landed());
  LogCapture logs("info");
  auto saved = change_config(copy_, "test", [](LoadedConfig& c) { return set_active_profile(c, "b"); });
  ASSERT_TRUE(saved);
  // The next change must see the rewrite as another version and reload it.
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
  // Two ways the swapped-out version can fail to be put back: another rename lands first, or the
  // exchange back is refused with EIO. write_in_place tells which result the file ends with.
  const Case cases[] = {
      {"a second rename lands before the swap back",
       [] { testing::land(profiles_file(), Landing::Replace, render_profiles_toml(writers_version())); }, false},
      {"the swap back is refused", [] { fs::refuse_exchange_for_testing(EIO); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home;
    StoredConfig copy = saved_initial();
    int exchanges = 0;
    RenameHook hook([&](fs::RenameStep step) {
      // Only the first exchange has a version landed before it; the counter keeps later rounds
      // from landing again.
      if (step == fs::RenameStep::BeforeExchange && ++exchanges == 1) {
        testing::land(profiles_file(), Landing::Replace, render_profiles_toml(outside_version()));
      }
      // The after-exchange action runs only for that first exchange.
      if (step == fs::RenameStep::AfterExchange && exchanges == 1) c.after_exchange();
    });
    LogCapture logs("info");
    auto saved = change_config(copy, "test", move_c_up);
    // The refusal is cleared before asserting, so a failed assertion does not leave the exchange
    // refused for the next case.
    fs::refuse_exchange_for_testing(0);
    ASSERT_TRUE(saved) << saved.error().describe();
    const stdfs::path dir = profiles_file().parent_path();
    std::vector<stdfs::path> kept;
    for (const auto& e : stdfs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with("profiles.toml.other-writer-")) kept.push_back(e.path());
    }
    // On failure the message gives the number of entries in the directory.
    ASSERT_EQ(kept.size(), 1u) << entry_names(dir).size() << " entries";
    // The kept file holds the version the exchange swapped out.
    EXPECT_EQ(parse_profiles_toml(read_file(kept[0])), outside_version()) << "the version swapped out";
    EXPECT_TRUE(logs.contains("WARN tarn::core::config: 其他程序同时写入的 profiles.toml 未能放回原处，已保留为: " +
                              kept[0].string()))
        << logs.joined();
    // When the swap back is refused, the change on the initial version stays in the file. When
    // another rename landed, that version is in the file with the change made on it.
    EXPECT_EQ(on_disk(), c.write_in_place ? moved_up(initial()) : moved_up(writers_version()));
    // Besides profiles.toml, only the one kept version may remain.
    EXPECT_EQ(entry_names(dir), (std::set<std::string>{"profiles.toml", kept[0].filename().string()}))
        << "no temporary left";
  }
}

TEST_F(StoredConfigTest, AnyRefusalOfTheExchangeFallsBackToARenameComparedRightBefore) {
  // Each errno stands for one way the exchange can be refused. Each is tried with and without a
  // version landing before the exchange, and every one must fall back to a plain rename.
  for (const int refusal : {EINVAL, ENOSYS, EPERM, EOPNOTSUPP, EACCES}) {
    for (const bool lands : {false, true}) {
      SCOPED_TRACE(std::string(fs::errno_text(refusal)) + (lands ? ", another version lands before it" : ""));
      TempHome home;
      StoredConfig copy = saved_initial();
      std::optional<LandsOnce> landing;
      if (lands)
        landing.emplace(profiles_file(), fs::RenameStep::BeforeExchange, Landing::Replace,
                        render_profiles_toml(outside_version()));
      fs::refuse_exchange_for_testing(refusal);
      auto saved = change_config(copy, "test", move_c_up);
      fs::refuse_exchange_for_testing(0);
      ASSERT_TRUE(saved) << saved.error().describe();
      // With a landing, the fallback's comparison sees it, and the change is made on the landed
      // version.
      EXPECT_EQ(on_disk(), moved_up(lands ? outside_version() : initial()));
      EXPECT_EQ(entry_names(profiles_file().parent_path()), std::set<std::string>{"profiles.toml"});
    }
  }
}

TEST_F(StoredConfigTest, AnEditThatFindsNothingToChangeSavesNothingAndWaitsForNoWriter) {
  for (const bool writer_at_work : {false, true}) {
    SCOPED_TRACE(writer_at_work ? "another program is writing the file" : "the file as saved");
    TempHome home;
    StoredConfig copy = saved_initial();
    const std::string whole = render_profiles_toml(writers_version());
    std::optional<InPlaceWriter> writer;
    // The held writer would make any change that waited for it fail, so a success here shows this
    // change did not wait.
    if (writer_at_work)
      writer.emplace(profiles_file(), whole, first_profile_only(whole), InPlaceWriter::Options{.held = true});
    const fs::Identity before = config_file_identity();
    LogCapture logs("info");
    // There is no profile "gone", so the edit returns false and change_config has nothing to save.
    auto saved = change_config(copy, "test", [](LoadedConfig& c) { return store_test_result(c.profiles, "gone", {}); });
    // A change that waited for the writer would have given up on it.
    ASSERT_TRUE(saved) << saved.error().describe();
    // Succeeded, with nothing saved.
    EXPECT_FALSE(*saved);
    // The same identity shows the file was not written.
    EXPECT_EQ(config_file_identity(), before) << "the file is not written";
    EXPECT_FALSE(logs.contains("配置已保存")) << logs.joined();
  }
}

// ---------------- a profile put into effect ----------------

struct Writes {
  // Profiles the write step accepted, in order.
  std::vector<Profile> profiles;
  // Every step's line in the order the steps ran.
  std::vector<std::string> lines;
  // Set to make every write fail.
  bool fail = false;

  // Builds the effect that put_profile_in_effect uses. It writes the active profile, logs each
  // step in lines, and lets go_on_after_failure decide whether a failed write goes on to the save.
  // after_save asks for the write to come after the save; name is fixed at "B" for messages.
  ProfileEffect effect(bool go_on_after_failure, bool after_save = false) {
    return ProfileEffect{
        .profile = [](const LoadedConfig& c) { return active_profile(c); },
        .write = [this](const Profile& p) -> Result<void> {
          lines.push_back("write " + p.id);
          // vesk::fail is qualified because the member fail hides the function's name here.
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
        .name = "B",
    };
  }
};

TEST_F(StoredConfigTest, TheProfileIsWrittenAgainOnlyWhenTheVersionThatLandedChangedIt) {
  for (const bool changes_the_profile : {true, false}) {
    SCOPED_TRACE(changes_the_profile ? "the other version changes the profile" : "it changes another");
    StoredConfig copy = saved_initial();
    Config other = initial();
    // Either b's credential changes in the landed version, or only c's name changes.
    if (changes_the_profile) other.profiles[1].credential = "key-b-new";
    else other.profiles[2].name = "C 改名";
    LandsOnce landing(profiles_file(), fs::RenameStep::BeforeComparison, Landing::Replace, render_profiles_toml(other));
    Writes writes;
    const EffectOutcome done = put_profile_in_effect(
        copy, "test", [](LoadedConfig& c) { return set_active_profile(c, "b"); }, writes.effect(true));
    EXPECT_TRUE(done.changed && done.written && done.saved);
    // The file ends as the landed version with the switch to "b" made on it.
    other.active = "b";
    EXPECT_EQ(on_disk(), other);
    // b is written once before the save. It is written a second time, as the landed version holds
    // it, only when the landing changed b.
    std::vector<Profile> expected{initial().profiles[1]};
    if (changes_the_profile) expected.push_back(other.profiles[1]);
    EXPECT_EQ(writes.profiles, expected) << "each profile written is the one the file holds then";
  }
}

TEST_F(StoredConfigTest, ASwitchWhoseProfileTheVersionAtTheRenameNoLongerHoldsSaysSo) {
  Config without_b = initial();
  // "b" is removed, so the version at the rename no longer holds the profile being switched to.
  without_b.profiles.erase(without_b.profiles.begin() + 1);
  LandsOnce landing(profiles_file(), fs::RenameStep::BeforeComparison, Landing::Replace,
                    render_profiles_toml(without_b));
  Writes writes;
  LogCapture logs("info");
  const EffectOutcome done = put_profile_in_effect(
      copy_, "test", [](LoadedConfig& c) { return set_active_profile(c, "b"); }, writes.effect(true));
  EXPECT_FALSE(done.changed);
  EXPECT_FALSE(done.saved);
  // The write ran once before the save found b missing, so the outcome says written but not
  // changed or saved.
  EXPECT_TRUE(done.written) << "Claude Code's settings were written first";
  EXPECT_EQ(writes.lines, std::vector<std::string>{"write b"});
  EXPECT_EQ(on_disk(), without_b) << "the version that landed, untouched";
  // The warning names the profile by the effect's name, "B".
  EXPECT_TRUE(logs.contains("WARN test: 档案「B」已不在 profiles.toml 中")) << logs.joined();
}

// A writer opens profiles.toml while the switch saves it, after Claude Code's settings were given
// the profile, and holds it past the wait: the refusal says what is true.
TEST_F(StoredConfigTest, ASaveRefusedAfterClaudeCodesSettingsWereWrittenSaysThatClaudeCodeSwitched) {
  const std::string whole = render_profiles_toml(writers_version());
  std::optional<InPlaceWriter> writer;
  RenameHook hook([&](fs::RenameStep step) {
    // The writer opens the file at the first comparison and holds it past the change's wait.
    if (!writer && step == fs::RenameStep::BeforeComparison) {
      writer.emplace(profiles_file(), whole, first_profile_only(whole), InPlaceWriter::Options{.held = true});
    }
  });
  Writes writes;
  const EffectOutcome done = put_profile_in_effect(
      copy_, "test", [](LoadedConfig& c) { return set_active_profile(c, "b"); }, writes.effect(true));
  ASSERT_TRUE(writer);
  // let_go comes before finish; the held writer would not finish otherwise.
  writer->let_go();
  writer->finish();
  EXPECT_TRUE(done.written);
  EXPECT_FALSE(done.saved);
  // The write came first, then the save's refusal; its message says the profile was switched and
  // that profiles.toml kept the writer's version.
  EXPECT_EQ(writes.lines, (std::vector<std::string>{
                              "write b",
                              "save failed: profiles.toml 正在被其他程序写入，等待超时：Claude Code 已改用档案「B」，"
                              "profiles.toml 保留了其他程序的版本，未记录这次切换"}));
  // The writer's version is left as written, without the switch.
  EXPECT_EQ(on_disk(), writers_version()) << "the writer's version, untouched";
}

TEST_F(StoredConfigTest, AFailedWriteGoesOnToTheSaveOrStopsItByTheCallersRule) {
  for (const bool go_on : {true, false}) {
    SCOPED_TRACE(go_on ? "the rule goes on" : "the rule stops");
    StoredConfig copy = saved_initial();
    Writes writes;
    writes.fail = true;
    // Every write fails, and go_on decides whether the save still follows.
    const EffectOutcome done = put_profile_in_effect(
        copy, "test", [](LoadedConfig& c) { return set_active_profile(c, "b"); }, writes.effect(go_on));
    EXPECT_TRUE(done.changed);
    EXPECT_FALSE(done.written);
    EXPECT_EQ(done.saved, go_on);
    // The file has "b" active only when the save went on.
    EXPECT_EQ(on_disk().active, std::optional<std::string>(go_on ? "b" : "a"));
    // The copy holds the switch whether or not it was saved.
    EXPECT_EQ(copy.active, std::optional<std::string>("b")) << "the change stays in the copy";
    EXPECT_EQ(writes.lines, (std::vector<std::string>{"write b", "write failed: 写入失败"}));
  }
}

TEST_F(StoredConfigTest, AWriteAfterTheSaveComesAlsoWhenTheSaveFailed) {
  // A directory where profiles.toml should be: the save fails, the write still comes.
  stdfs::remove(profiles_file());
  stdfs::create_directories(profiles_file() / "child");
  // The copy is built directly from a configuration, since no file can be loaded here.
  StoredConfig copy(LoadedConfig{initial().profiles, std::string("a"), false});
  Writes writes;
  const EffectOutcome done = put_profile_in_effect(
      copy, "test",
      [](LoadedConfig& c) {
        // The edit changes profile a's default model, which is the active profile that the write
        // step receives.
        c.profiles[0].default_model = "glm-4.7";
        return true;
      },
      writes.effect(true, true));
  EXPECT_FALSE(done.saved);
  EXPECT_TRUE(done.written);
  ASSERT_EQ(writes.lines.size(), 2u);
  EXPECT_TRUE(writes.lines[0].starts_with("save failed: ")) << writes.lines[0];
  // The save failed first and the write of "a" still followed.
  EXPECT_EQ(writes.lines[1], "write a") << "the save's line first, as the steps come";
  ASSERT_EQ(writes.profiles.size(), 1u);
  // The write got the edited profile, not the one from before the edit.
  EXPECT_EQ(writes.profiles[0].default_model, std::optional<std::string>("glm-4.7"));
}

}  // namespace
}  // namespace vesk
