// Changes of Claude Code's two files against the programs that write them too (Claude Code itself,
// an editor): a version that lands while the program writes is read and the change made again on
// it, so that its keys stay beside the program's own; a writer in place is waited for, and its
// half-written file is never read, changed or repaired.
#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/claude.h"
#include "core/profile.h"
#include "support/outside_writes.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::InPlaceWriter;
using testing::Landing;
using testing::LandsOnce;
using testing::read_file;
using testing::RefusedLeases;
using testing::TempHome;
using testing::write_file;

const Profile GLM = testing::make_profile("b", "智谱 GLM", AuthChannel::Glm, "glm-token");

// One of Claude Code's files, the change the program makes of it, and what that change leaves.
struct ClaudeFile {
  const char* label;
  std::filesystem::path (*path)(const TempHome&);
  // The file before: Claude Code's own keys.
  json before;
  std::function<bool()> change;
  std::function<void(const json&)> expect_changed;
};

std::filesystem::path settings_path(const TempHome& home) { return home / ".claude/settings.json"; }
std::filesystem::path state_path(const TempHome& home) { return home / ".claude.json"; }

const ClaudeFile FILES[] = {
    {"settings.json",
     settings_path,
     {{"env", {{"ANTHROPIC_API_KEY", "sk-ant-old"}, {"KEEP", "me"}}}, {"theme", "dark"}},
     [] { return write_claude_settings(GLM).has_value(); },
     [](const json& doc) {
       EXPECT_EQ(doc["env"]["ANTHROPIC_AUTH_TOKEN"], "glm-token");
       EXPECT_FALSE(doc["env"].contains("ANTHROPIC_API_KEY"));
     }},
    {"~/.claude.json",
     state_path,
     {{"hasCompletedOnboarding", false}, {"numStartups", 3}},
     [] { return ensure_onboarding_completed().value_or(false); },
     [](const json& doc) { EXPECT_EQ(doc["hasCompletedOnboarding"], true); }},
};

// Claude Code's version: its own file with a key it added (a project, a setting) and one changed.
json others_version(json doc) {
  doc["projects"] = {{"/home/me/app", {{"allowedTools", json::array()}}}};
  if (doc.contains("theme")) doc["theme"] = "light";
  if (doc.contains("numStartups")) doc["numStartups"] = 4;
  return doc;
}

void expect_others_keys_kept(const json& doc) {
  EXPECT_TRUE(doc.contains("projects")) << doc.dump();
  if (doc.contains("theme")) {
    EXPECT_EQ(doc["theme"], "light");
  }
  if (doc.contains("numStartups")) {
    EXPECT_EQ(doc["numStartups"], 4);
  }
}

TEST(ClaudeFilesChanges, AVersionLandingAtTheRenameKeepsItsKeysAndTheChangeIsMadeAgainOnIt) {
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
      {"its link swapped", Landing::LinkSwap, fs::RenameStep::BeforeComparison},
  };
  for (const ClaudeFile& file : FILES) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(file.label) + ": " + c.label);
      TempHome home;
      const auto path = file.path(home);
      write_file(path, file.before.dump(2));
      LandsOnce landing(path, c.step, c.how, others_version(file.before).dump(2));
      ASSERT_TRUE(file.change());
      landing.finish();
      ASSERT_TRUE(landing.landed());
      const json after = json::parse(read_file(path));
      expect_others_keys_kept(after);
      file.expect_changed(after);
    }
  }
}

TEST(ClaudeFilesChanges, AWriterInPlaceIsWaitedForAndTheChangeMadeOnItsWholeVersion) {
  for (const testing::WriterBasis& basis : testing::WRITER_BASES) {
    for (const ClaudeFile& file : FILES) {
      SCOPED_TRACE(std::string(file.label) + ", " + basis.label);
      TempHome home;
      const auto path = file.path(home);
      write_file(path, file.before.dump(2));
      const RefusedLeases refused(basis.lease_refusal);
      // Truncated, then written in two parts; the first is no JSON document on its own.
      const std::string whole = others_version(file.before).dump(2);
      InPlaceWriter writer(path, whole, whole.size() / 2, {.pause = std::chrono::milliseconds(300)});
      ASSERT_TRUE(file.change());
      writer.finish();
      const json after = json::parse(read_file(path));
      expect_others_keys_kept(after);
      file.expect_changed(after);
    }
  }
}

TEST(ClaudeFilesChanges, AWriterStallingPastTheWaitLeavesItsPartAndTheChangeIsRefused) {
  for (const ClaudeFile& file : FILES) {
    SCOPED_TRACE(file.label);
    TempHome home;
    const auto path = file.path(home);
    write_file(path, file.before.dump(2));
    const std::string whole = others_version(file.before).dump(2);
    InPlaceWriter writer(path, whole, whole.size() / 2, {.held = true});
    testing::LogCapture logs;
    EXPECT_FALSE(file.change());
    EXPECT_EQ(read_file(path), whole.substr(0, whole.size() / 2)) << "the writer's part, untouched";
    writer.let_go();
    writer.finish();
    EXPECT_TRUE(file.change()) << "the next change is made on the writer's whole version";
    const json after = json::parse(read_file(path));
    expect_others_keys_kept(after);
    file.expect_changed(after);
  }
  TempHome home;
  write_file(settings_path(home), "{}");
  const std::string whole = R"({"theme": "dark"})";
  InPlaceWriter writer(settings_path(home), whole, 3, {.held = true});
  const auto refused = write_claude_settings(GLM);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "settings.json 正在被其他程序写入，等待超时，更改未保存");
}

}  // namespace
}  // namespace vesk
