// The JSON document rules of Claude Code's files: reading, the written form, the path caches.
#include <cerrno>

#include <gtest/gtest.h>

#include "core/claude.h"
#include "core/fs.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

using testing::TempHome;
using testing::write_file;

std::string round_trip(std::string_view text) {
  auto doc = parse_json_document(text);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().describe());
  if (!doc) return {};
  auto out = render_json_document(*doc);
  EXPECT_TRUE(out);
  return out ? *out : std::string();
}

TEST(ClaudeJson, GoldenLayoutSortsEscapesAndHasNoTrailingNewline) {
  const std::string in =
      R"({"z":1,"a":{"y":[],"x":{}},"B":[1,"two",null,true],"s":"tab\t \"q\" \\ /\u0001\u001f\u007f é中",)"
      R"("nl":"a\nb\rc\bd\fe"})";
  const std::string expected =
      "{\n"
      "  \"B\": [\n"
      "    1,\n"
      "    \"two\",\n"
      "    null,\n"
      "    true\n"
      "  ],\n"
      "  \"a\": {\n"
      "    \"x\": {},\n"
      "    \"y\": []\n"
      "  },\n"
      "  \"nl\": \"a\\nb\\rc\\bd\\fe\",\n"
      "  \"s\": \"tab\\t \\\"q\\\" \\\\ /\\u0001\\u001f\x7f é中\",\n"
      "  \"z\": 1\n"
      "}";
  EXPECT_EQ(round_trip(in), expected);
}

TEST(ClaudeJson, ControlEscapesUseLowerCaseHex) {
  EXPECT_EQ(round_trip(R"(["\u001B\u000b"])"), "[\n  \"\\u001b\\u000b\"\n]");
}

TEST(ClaudeJson, KeysSortByBytes) {
  // "é" (0xC3 0xA9) sorts after every ASCII key; upper case before lower case.
  EXPECT_EQ(round_trip(R"({"é":1,"b":2,"A":3})"), "{\n  \"A\": 3,\n  \"b\": 2,\n  \"é\": 1\n}");
}

TEST(ClaudeJson, LaterDuplicateKeyWins) {
  EXPECT_EQ(round_trip(R"({"k":1,"k":{"x":2}})"), "{\n  \"k\": {\n    \"x\": 2\n  }\n}");
}

TEST(ClaudeJson, NumbersKeepTheirKind) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"18446744073709551615", "18446744073709551615"},    // largest unsigned stays an integer
      {"-9223372036854775808", "-9223372036854775808"},    // smallest signed stays an integer
      {"18446744073709551616", "1.8446744073709552e+19"},  // past unsigned: a double
      {"-0", "0"},
      {"1.0", "1.0"},
      {"0.1", "0.1"},
      {"1e2", "100.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(ClaudeJson, TopLevelScalarsAndEmptyContainers) {
  EXPECT_EQ(round_trip("null"), "null");
  EXPECT_EQ(round_trip(" {} "), "{}");
  EXPECT_EQ(round_trip("[]"), "[]");
}

TEST(ClaudeJson, ParseErrors) {
  for (const char* bad : {"", "   ", "{} x", "{\"a\":}", "[1,]", "{\"a\": 1e400}", "\"\\ud800\""}) {
    EXPECT_FALSE(parse_json_document(bad)) << bad;
  }
}

TEST(ClaudeJson, DeepNestingIsAnErrorNotACrash) {
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  auto doc = parse_json_document(deep);
  ASSERT_FALSE(doc);

  std::string ok(MAX_JSON_DEPTH, '[');
  ok += std::string(MAX_JSON_DEPTH, ']');
  EXPECT_TRUE(parse_json_document(ok));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse_json_document("[\"" + std::string(5000, '[') + "\"]"));
}

TEST(ClaudeJson, RenderRefusesInvalidUtf8) {
  nlohmann::json doc = {{"k", std::string("\xff")}};
  auto r = render_json_document(doc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "JSON 文本不是有效的 UTF-8");
}

TEST(ClaudeJson, ReadDocumentMissingUnreadableAndBad) {
  TempHome home;
  const auto read = [](const std::filesystem::path& p) { return read_json_document(p, "读取失败", "解析失败"); };

  auto missing = read(home / "none.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  std::filesystem::create_symlink(home / "nowhere", home / "dangling.json");
  auto dangling = read(home / "dangling.json");
  ASSERT_TRUE(dangling);
  EXPECT_FALSE(dangling->has_value());

  write_file(home / "ok.json", R"({"a":1})");
  auto ok = read(home / "ok.json");
  ASSERT_TRUE(ok && ok->has_value());
  EXPECT_EQ((**ok)["a"], 1);

  // A directory in place of the file: present but unreadable.
  std::filesystem::create_directories(home / "dir.json");
  auto dir = read(home / "dir.json");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "读取失败: " + (home / "dir.json").string() + " 不是普通文件（是目录）");

  // A status that cannot be read (a symbolic-link loop) is a read error, not a missing file.
  std::filesystem::create_symlink(home / "loop.json", home / "loop.json");
  auto loop = read(home / "loop.json");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message(),
            "读取失败: 符号链接形成循环: " + (home / "loop.json").string() + ": " + fs::errno_text(ELOOP));

  write_file(home / "latin1.json", "{\"a\":\"\xe9\"}");
  auto latin1 = read(home / "latin1.json");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().message(), "读取失败: " + (home / "latin1.json").string() + " 的内容不是有效的 UTF-8 文本");

  write_file(home / "empty.json", "");
  auto empty = read(home / "empty.json");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "解析失败");
}

TEST(ClaudeJson, PathsFollowHome) {
  TempHome home;
  auto settings = claude_settings_path();
  auto state = claude_json_path();
  ASSERT_TRUE(settings && state);
  EXPECT_EQ(*settings, home.path() / ".claude" / "settings.json");
  EXPECT_EQ(*state, home.path() / ".claude.json");
}

}  // namespace
}  // namespace vesk
