// The onboarding flag in ~/.claude.json.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <functional>

#include "core/claude.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::file_mode;
using testing::LogCapture;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

std::filesystem::path state_file(const TempHome& home) { return home / ".claude.json"; }

TEST(Onboarding, MissingFileIsCreatedWithTheFlag) {
  TempHome home;
  LogCapture logs;
  auto r = ensure_onboarding_completed();
  ASSERT_TRUE(r) << r.error().describe();
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_file(state_file(home)), "{\n  \"hasCompletedOnboarding\": true\n}");
  EXPECT_EQ(file_mode(state_file(home)), 0600u);
  EXPECT_EQ(logs.messages(),
            std::vector<std::string>{"tarn::core::claude: 已设置 ~/.claude.json hasCompletedOnboarding: true"});
}

TEST(Onboarding, AlreadySetWritesNothing) {
  TempHome home;
  const std::string original = R"({"z":1,"hasCompletedOnboarding":true,"a":2})";
  write_file(state_file(home), original);
  const auto stamp = std::filesystem::file_time_type(std::chrono::seconds(1'600'000'000));
  std::filesystem::last_write_time(state_file(home), stamp);
  LogCapture logs;
  auto r = ensure_onboarding_completed();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(read_file(state_file(home)), original);
  EXPECT_EQ(std::filesystem::last_write_time(state_file(home)), stamp);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(Onboarding, ReplacesEveryOtherValueOfTheFlag) {
  TempHome home;
  for (const char* value : {R"("true")", "false", "1", "null", "{}"}) {
    write_file(state_file(home), std::string(R"({"hasCompletedOnboarding":)") + value + "}");
    auto r = ensure_onboarding_completed();
    ASSERT_TRUE(r) << value;
    EXPECT_TRUE(*r) << value;
    EXPECT_EQ(read_file(state_file(home)), "{\n  \"hasCompletedOnboarding\": true\n}") << value;
  }
}

TEST(Onboarding, LargeNestedFileKeepsEverythingInByteOrder) {
  TempHome home;
  json original = json::object();
  for (int i = 0; i < 200; ++i) {
    original["project-" + std::to_string(i)] = {
        {"zz", {{"b", {1, 2.5, "三"}}, {"a", nullptr}}}, {"Allowed", json::array()}, {"count", i}};
  }
  original["userID"] = "中文\ttab";
  // Written with keys in reverse order, compact, to see the layout change.
  std::string compact = "{";
  bool first = true;
  std::vector<std::string> keys;
  for (const auto& [k, v] : original.items()) keys.push_back(k);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
    if (!first) compact += ",";
    first = false;
    compact += json(*k).dump() + ":" + original[*k].dump();
  }
  compact += "}";
  write_file(state_file(home), compact);

  auto r = ensure_onboarding_completed();
  ASSERT_TRUE(r && *r);
  json expected = original;
  expected["hasCompletedOnboarding"] = true;
  auto rendered = render_json_document(expected);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(read_file(state_file(home)), *rendered);
  EXPECT_EQ(json::parse(read_file(state_file(home))), expected);
}

TEST(Onboarding, NullBecomesAnObject) {
  TempHome home;
  write_file(state_file(home), "null");
  auto r = ensure_onboarding_completed();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(read_file(state_file(home)), "{\n  \"hasCompletedOnboarding\": true\n}");
}

TEST(Onboarding, FailuresLeaveTheFileAlone) {
  struct Case {
    const char* label;
    std::function<void(const TempHome&)> arrange;
    std::string error;
  };
  TempHome home;
  const std::string file = state_file(home).string();
  const Case cases[] = {
      {"array", [](const TempHome& h) { write_file(state_file(h), "[true]"); }, "~/.claude.json 顶层不是 JSON 对象"},
      {"string", [](const TempHome& h) { write_file(state_file(h), "\"x\""); }, "~/.claude.json 顶层不是 JSON 对象"},
      {"empty", [](const TempHome& h) { write_file(state_file(h), ""); }, "解析 ~/.claude.json 失败"},
      {"not JSON", [](const TempHome& h) { write_file(state_file(h), "{\"a\":"); }, "解析 ~/.claude.json 失败"},
      {"not UTF-8", [](const TempHome& h) { write_file(state_file(h), "{\"a\":\"\xc0\"}"); },
       "读取 ~/.claude.json 失败: 文件内容不是有效的 UTF-8 文本"},
      {"a directory", [](const TempHome& h) { std::filesystem::create_directory(state_file(h)); },
       "读取 ~/.claude.json 失败: " + file + " 不是普通文件（是目录）"},
      {"status unreadable (link loop)",
       [](const TempHome& h) { std::filesystem::create_symlink(state_file(h), state_file(h)); },
       "读取 ~/.claude.json 失败: 符号链接形成循环: " + file + ": " + std::strerror(ELOOP)},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(state_file(home));
    c.arrange(home);
    const auto type = std::filesystem::symlink_status(state_file(home)).type();
    const std::string bytes = type == std::filesystem::file_type::regular ? read_file(state_file(home)) : "";
    const auto entries = testing::entry_names(home.path());
    LogCapture logs;
    auto r = ensure_onboarding_completed();
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().message(), c.error) << c.label;
    EXPECT_EQ(std::filesystem::symlink_status(state_file(home)).type(), type) << c.label;
    if (type == std::filesystem::file_type::regular) {
      EXPECT_EQ(read_file(state_file(home)), bytes) << c.label;
    }
    EXPECT_EQ(testing::entry_names(home.path()), entries) << c.label << ": nothing left beside the file";
    EXPECT_TRUE(logs.lines().empty()) << c.label;
  }
}

TEST(Onboarding, DanglingLinkCountsAsMissingAndIsWrittenThrough) {
  TempHome home;
  std::filesystem::create_symlink(home / "gone.json", state_file(home));
  auto r = ensure_onboarding_completed();
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(std::filesystem::is_symlink(state_file(home))) << "the link stays a link";
  EXPECT_EQ(read_file(home / "gone.json"), "{\n  \"hasCompletedOnboarding\": true\n}");
}

}  // namespace
}  // namespace vesk
