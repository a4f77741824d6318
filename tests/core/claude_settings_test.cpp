// The writers of ~/.claude/settings.json: the channel table, bad documents, the written form.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <functional>

#include "core/claude.h"
#include "core/providers.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::file_mode;
using testing::LogCapture;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

std::filesystem::path settings_file(const TempHome& home) { return home / ".claude/settings.json"; }

// The settings path is cached once per process, so the rows of a table share one HOME and
// start from an empty one.
void reset(const TempHome& home) { std::filesystem::remove_all(home / ".claude"); }

json read_settings_json(const TempHome& home) { return json::parse(read_file(settings_file(home))); }

Profile make(AuthChannel channel, std::string credential = "cred") {
  return testing::make_profile("p1", "测试", channel, std::move(credential));
}

// A file with every managed key, a root model, a foreign member and a foreign env key.
const char* FULL_OLD_SETTINGS = R"({
  "env": {"ANTHROPIC_API_KEY":"old","ANTHROPIC_AUTH_TOKEN":"old","ANTHROPIC_BASE_URL":"old",
          "ANTHROPIC_MODEL":"old","ANTHROPIC_DEFAULT_SONNET_MODEL":"old","ANTHROPIC_DEFAULT_OPUS_MODEL":"old",
          "ANTHROPIC_DEFAULT_HAIKU_MODEL":"old","CLAUDE_CODE_OAUTH_TOKEN":"old","KEEP":"me","NUM":7},
  "model": "old-model",
  "permissions": {"allow": ["Bash"]}
})";

struct ChannelCase {
  const char* label;
  std::function<Profile()> profile;
  json env;  // the managed keys expected afterwards
  std::optional<std::string> model;
};

TEST(ClaudeSettings, ChannelTableSetsEnvAndRootModel) {
  const std::string mm = "MiniMax-M2.1";
  const std::vector<ChannelCase> cases = {
      {"key, no models",
       [] { return make(AuthChannel::AnthropicKey, "sk-ant-1"); },
       {{"ANTHROPIC_API_KEY", "sk-ant-1"}},
       std::nullopt},
      {"key, empty sonnet is skipped, opus set",
       [] {
         auto p = make(AuthChannel::AnthropicKey);
         p.sonnet_model = "";
         p.opus_model = "opus-x";
         return p;
       },
       {{"ANTHROPIC_API_KEY", "cred"}, {"ANTHROPIC_DEFAULT_OPUS_MODEL", "opus-x"}},
       std::nullopt},
      {"subscription keeps overrides only",
       [] {
         auto p = make(AuthChannel::AnthropicSubscription);
         p.haiku_model = "h";
         return p;
       },
       {{"ANTHROPIC_DEFAULT_HAIKU_MODEL", "h"}},
       std::nullopt},
      {"manual oauth",
       [] { return make(AuthChannel::AnthropicManualOAuth, "tok"); },
       {{"CLAUDE_CODE_OAUTH_TOKEN", "tok"}},
       std::nullopt},
      {"minimax defaults",
       [] { return make(AuthChannel::Minimax); },
       {{"ANTHROPIC_AUTH_TOKEN", "cred"},
        {"ANTHROPIC_BASE_URL", std::string(MINIMAX_CN_ENDPOINT)},
        {"ANTHROPIC_DEFAULT_SONNET_MODEL", mm},
        {"ANTHROPIC_DEFAULT_OPUS_MODEL", mm},
        {"ANTHROPIC_DEFAULT_HAIKU_MODEL", mm}},
       std::nullopt},
      {"minimax empty base and empty sonnet are written",
       [] {
         auto p = make(AuthChannel::Minimax);
         p.base_url = "";
         p.sonnet_model = "";
         return p;
       },
       {{"ANTHROPIC_AUTH_TOKEN", "cred"},
        {"ANTHROPIC_BASE_URL", ""},
        {"ANTHROPIC_DEFAULT_SONNET_MODEL", ""},
        {"ANTHROPIC_DEFAULT_OPUS_MODEL", mm},
        {"ANTHROPIC_DEFAULT_HAIKU_MODEL", mm}},
       std::nullopt},
      {"minimax international",
       [] {
         auto p = make(AuthChannel::Minimax);
         p.base_url = std::string(MINIMAX_INTL_ENDPOINT);
         p.haiku_model = "h";
         return p;
       },
       {{"ANTHROPIC_AUTH_TOKEN", "cred"},
        {"ANTHROPIC_BASE_URL", std::string(MINIMAX_INTL_ENDPOINT)},
        {"ANTHROPIC_DEFAULT_SONNET_MODEL", mm},
        {"ANTHROPIC_DEFAULT_OPUS_MODEL", mm},
        {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "h"}},
       std::nullopt},
      {"glm ignores its base_url",
       [] {
         auto p = make(AuthChannel::Glm);
         p.base_url = "https://elsewhere.example";
         return p;
       },
       {{"ANTHROPIC_AUTH_TOKEN", "cred"},
        {"ANTHROPIC_BASE_URL", std::string(GLM_ENDPOINT)},
        {"ANTHROPIC_DEFAULT_SONNET_MODEL", "glm-4.7"},
        {"ANTHROPIC_DEFAULT_OPUS_MODEL", "glm-4.7"},
        {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "glm-4.5-air"}},
       std::nullopt},
      {"glm with models",
       [] {
         auto p = make(AuthChannel::Glm);
         p.sonnet_model = "s";
         p.opus_model = "";
         p.haiku_model = "h";
         return p;
       },
       {{"ANTHROPIC_AUTH_TOKEN", "cred"},
        {"ANTHROPIC_BASE_URL", std::string(GLM_ENDPOINT)},
        {"ANTHROPIC_DEFAULT_SONNET_MODEL", "s"},
        {"ANTHROPIC_DEFAULT_OPUS_MODEL", ""},
        {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "h"}},
       std::nullopt},
      {"custom bare", [] { return make(AuthChannel::Custom); }, {{"ANTHROPIC_AUTH_TOKEN", "cred"}}, std::nullopt},
      {"custom with base and empty sonnet",
       [] {
         auto p = make(AuthChannel::Custom);
         p.base_url = "https://relay.example/api";
         p.sonnet_model = "";
         return p;
       },
       {{"ANTHROPIC_AUTH_TOKEN", "cred"},
        {"ANTHROPIC_BASE_URL", "https://relay.example/api"},
        {"ANTHROPIC_DEFAULT_SONNET_MODEL", ""}},
       std::nullopt},
      {"default model becomes the root model",
       [] {
         auto p = make(AuthChannel::Glm);
         p.default_model = "glm-4.7";
         p.sonnet_model = p.opus_model = p.haiku_model = "x";
         return p;
       },
       {{"ANTHROPIC_AUTH_TOKEN", "cred"},
        {"ANTHROPIC_BASE_URL", std::string(GLM_ENDPOINT)},
        {"ANTHROPIC_DEFAULT_SONNET_MODEL", "x"},
        {"ANTHROPIC_DEFAULT_OPUS_MODEL", "x"},
        {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "x"}},
       "glm-4.7"},
      {"empty default model is not written",
       [] {
         auto p = make(AuthChannel::AnthropicKey);
         p.default_model = "";
         return p;
       },
       {{"ANTHROPIC_API_KEY", "cred"}},
       std::nullopt},
  };

  TempHome home;
  for (const auto& c : cases) {
    reset(home);
    write_file(settings_file(home), FULL_OLD_SETTINGS);
    ASSERT_TRUE(write_claude_settings(c.profile())) << c.label;
    json doc = read_settings_json(home);
    json expected_env = c.env;
    expected_env["KEEP"] = "me";
    expected_env["NUM"] = 7;
    EXPECT_EQ(doc["env"], expected_env) << c.label;
    if (c.model) EXPECT_EQ(doc["model"], *c.model) << c.label;
    else EXPECT_FALSE(doc.contains("model")) << c.label;
    EXPECT_EQ(doc["permissions"], json::parse(R"({"allow":["Bash"]})")) << c.label;
  }
}

TEST(ClaudeSettings, GoldenOutput) {
  TempHome home;
  write_file(
      settings_file(home),
      R"({"zeta":"中文\t\"q\" \\ /","env":{"Z_USER":"keep","ANTHROPIC_MODEL":"gone"},"alpha":[1,2.5,{}],"Big":{}})");
  auto p = make(AuthChannel::Custom, "tok\u0001");
  p.base_url = "https://relay.example";
  p.default_model = "m";
  ASSERT_TRUE(write_claude_settings(p));
  const std::string expected =
      "{\n"
      "  \"Big\": {},\n"
      "  \"alpha\": [\n"
      "    1,\n"
      "    2.5,\n"
      "    {}\n"
      "  ],\n"
      "  \"env\": {\n"
      "    \"ANTHROPIC_AUTH_TOKEN\": \"tok\\u0001\",\n"
      "    \"ANTHROPIC_BASE_URL\": \"https://relay.example\",\n"
      "    \"Z_USER\": \"keep\"\n"
      "  },\n"
      "  \"model\": \"m\",\n"
      "  \"zeta\": \"中文\\t\\\"q\\\" \\\\ /\"\n"
      "}";
  EXPECT_EQ(read_file(settings_file(home)), expected);
  EXPECT_EQ(file_mode(settings_file(home)), 0600u);
  EXPECT_EQ(testing::entry_names(home / ".claude"), std::set<std::string>{"settings.json"});
}

TEST(ClaudeSettings, WriteCreatesMissingDirectoryAndLogs) {
  TempHome home;
  LogCapture logs;
  auto p = make(AuthChannel::AnthropicKey, "k");
  p.name = "工作";
  ASSERT_TRUE(write_claude_settings(p));
  EXPECT_EQ(read_file(settings_file(home)), "{\n  \"env\": {\n    \"ANTHROPIC_API_KEY\": \"k\"\n  }\n}");
  const std::vector<std::string> expected = {
      "tarn::core::claude: 写入 Claude 配置: 工作 (" + std::string(auth_channel_label(AuthChannel::AnthropicKey)) + ")",
      "tarn::core::claude: Claude 配置已写入: \"" + settings_file(home).string() + "\"",
  };
  EXPECT_EQ(logs.messages(), expected);
}

TEST(ClaudeSettings, SubscriptionThroughWriterLogsCleaning) {
  TempHome home;
  LogCapture logs;
  ASSERT_TRUE(write_claude_settings(make(AuthChannel::AnthropicSubscription)));
  EXPECT_TRUE(logs.contains("tarn::core::claude: 订阅模式：清理第三方配置"));
  EXPECT_EQ(read_file(settings_file(home)), "{\n  \"env\": {}\n}");
}

// What each writer does with one starting file: "" means it must fail with the file unchanged
// (the expected error in `error`), otherwise the exact text written.
struct BadInputCase {
  const char* label;
  std::optional<std::string> file;  // none: no settings.json (~/.claude exists)
  std::string write_result;
  std::string subscription_result;
  std::string clean_result;
  std::string write_error;
};

TEST(ClaudeSettings, OddDocumentsAcrossTheThreeWriters) {
  const std::string env_only_key = "{\n  \"env\": {\n    \"ANTHROPIC_API_KEY\": \"k\"\n  }\n}";
  const std::vector<BadInputCase> cases = {
      {"missing", std::nullopt, env_only_key, "{\n  \"env\": {}\n}", "{}", ""},
      {"null", "null", env_only_key, "{\n  \"env\": {}\n}", "null", ""},
      {"array", "[1,2]", "", "", "[\n  1,\n  2\n]", "settings.json 顶层不是 JSON 对象"},
      {"number", "42", "", "", "42", "settings.json 顶层不是 JSON 对象"},
      {"env as a string", R"({"env":"text","model":"m"})", "", "{\n  \"env\": \"text\"\n}", "{\n  \"env\": \"text\"\n}",
       "env 字段格式错误"},
      {"env null", R"({"env":null})", "", "{\n  \"env\": null\n}", "{\n  \"env\": null\n}", "env 字段格式错误"},
  };
  using Writer = std::function<Result<void>()>;
  const Writer writers[] = {
      [] { return write_claude_settings(make(AuthChannel::AnthropicKey, "k")); },
      [] { return apply_subscription_mode(make(AuthChannel::AnthropicSubscription)); },
      [] { return clean_residual_settings(); },
  };
  const char* names[] = {"write", "subscription", "clean"};

  TempHome home;
  for (const auto& c : cases) {
    const std::string* expected[] = {&c.write_result, &c.subscription_result, &c.clean_result};
    for (int w = 0; w < 3; ++w) {
      reset(home);
      std::filesystem::create_directories(home / ".claude");
      if (c.file) write_file(settings_file(home), *c.file);
      LogCapture logs;
      auto r = writers[w]();
      const std::string label = std::string(c.label) + " / " + names[w];
      if (expected[w]->empty()) {
        ASSERT_FALSE(r) << label;
        if (w == 0) {
          EXPECT_EQ(r.error().message(), c.write_error) << label;
        }
        ASSERT_TRUE(c.file);
        EXPECT_EQ(read_file(settings_file(home)), *c.file) << label;
        // Nothing but the writer's opening line: failures are the caller's to log.
        EXPECT_LE(logs.lines().size(), w == 0 ? 1u : 0u) << label;
      } else {
        ASSERT_TRUE(r) << label << ": " << r.error().describe();
        EXPECT_EQ(read_file(settings_file(home)), *expected[w]) << label;
      }
    }
  }
}

TEST(ClaudeSettings, UnreadableOrBadFilesAreNeverReplaced) {
  struct Case {
    const char* label;
    std::function<void(const TempHome&)> arrange;
    std::string error;
  };
  TempHome home;
  const std::string file = settings_file(home).string();
  const Case cases[] = {
      {"not JSON", [](const TempHome& h) { write_file(settings_file(h), "{\"env\": "); }, "解析 settings.json 失败"},
      {"empty", [](const TempHome& h) { write_file(settings_file(h), ""); }, "解析 settings.json 失败"},
      {"not UTF-8", [](const TempHome& h) { write_file(settings_file(h), "{\"a\":\"\xff\"}"); },
       "读取 settings.json 失败: 文件内容不是有效的 UTF-8 文本"},
      {"a directory", [](const TempHome& h) { std::filesystem::create_directories(settings_file(h)); },
       "读取 settings.json 失败: " + file + " 不是普通文件（是目录）"},
      {"status unreadable (link loop)",
       [](const TempHome& h) {
         std::filesystem::create_directories(h / ".claude");
         std::filesystem::create_symlink(settings_file(h), settings_file(h));
       },
       "读取 settings.json 失败: 符号链接形成循环: " + file + ": " + std::strerror(ELOOP)},
      {"too deep",
       [](const TempHome& h) { write_file(settings_file(h), std::string(100000, '[') + std::string(100000, ']')); },
       "解析 settings.json 失败"},
  };
  using Writer = std::function<Result<void>()>;
  const Writer writers[] = {
      [] { return write_claude_settings(make(AuthChannel::AnthropicKey, "k")); },
      [] { return apply_subscription_mode(make(AuthChannel::AnthropicSubscription)); },
      [] { return clean_residual_settings(); },
  };
  for (const auto& c : cases) {
    for (const auto& writer : writers) {
      reset(home);
      c.arrange(home);
      const auto before = std::filesystem::symlink_status(settings_file(home)).type();
      const std::string bytes = before == std::filesystem::file_type::regular ? read_file(settings_file(home)) : "";
      const auto entries = testing::entry_names(home / ".claude");
      auto r = writer();
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error().message(), c.error) << c.label;
      EXPECT_EQ(std::filesystem::symlink_status(settings_file(home)).type(), before) << c.label;
      if (before == std::filesystem::file_type::regular) {
        EXPECT_EQ(read_file(settings_file(home)), bytes) << c.label;
      }
      EXPECT_EQ(testing::entry_names(home / ".claude"), entries) << c.label << ": nothing left beside the file";
    }
  }
}

TEST(ClaudeSettings, InvalidUtf8InAProfileWritesNothing) {
  TempHome home;
  write_file(settings_file(home), R"({"keep":true})");
  auto r = write_claude_settings(make(AuthChannel::AnthropicKey, "bad\xff"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "JSON 文本不是有效的 UTF-8");
  EXPECT_EQ(read_file(settings_file(home)), R"({"keep":true})");
}

TEST(ClaudeSettings, MissingClaudeDirectory) {
  TempHome home;
  // Only the profile writer creates ~/.claude; the other two fail at the temporary file.
  auto sub = apply_subscription_mode(make(AuthChannel::AnthropicSubscription));
  ASSERT_FALSE(sub);
  const std::string error = "写入临时文件失败: " + settings_file(home).string() + ": " + std::strerror(ENOENT);
  EXPECT_EQ(sub.error().message(), error);
  auto clean = clean_residual_settings();
  ASSERT_FALSE(clean);
  EXPECT_EQ(clean.error().message(), error);
  EXPECT_FALSE(std::filesystem::exists(home / ".claude"));
}

TEST(ClaudeSettings, ClaudeDirectoryThatIsAFile) {
  TempHome home;
  write_file(home / ".claude", "not a directory");
  auto r = write_claude_settings(make(AuthChannel::AnthropicKey));
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(home / ".claude"), "not a directory");
}

TEST(ClaudeSettings, SubscriptionModeRemovesManagedKeysAndRootModel) {
  TempHome home;
  write_file(settings_file(home), FULL_OLD_SETTINGS);
  LogCapture logs;
  auto p = make(AuthChannel::AnthropicSubscription);
  p.default_model = "not-written";
  p.sonnet_model = "s";
  p.opus_model = "";
  ASSERT_TRUE(apply_subscription_mode(p));
  json doc = read_settings_json(home);
  EXPECT_EQ(doc["env"], json::parse(R"({"ANTHROPIC_DEFAULT_SONNET_MODEL":"s","KEEP":"me","NUM":7})"));
  EXPECT_FALSE(doc.contains("model"));
  EXPECT_TRUE(doc.contains("permissions"));
  EXPECT_EQ(logs.messages(),
            std::vector<std::string>{"tarn::core::claude: 已切换到订阅模式，清理 vesk 管理的配置字段"});
}

TEST(ClaudeSettings, CleanKeepsCredentials) {
  TempHome home;
  write_file(settings_file(home), FULL_OLD_SETTINGS);
  LogCapture logs;
  ASSERT_TRUE(clean_residual_settings());
  json doc = read_settings_json(home);
  EXPECT_EQ(doc["env"], json::parse(R"({"ANTHROPIC_API_KEY":"old","ANTHROPIC_AUTH_TOKEN":"old",
      "CLAUDE_CODE_OAUTH_TOKEN":"old","KEEP":"me","NUM":7})"));
  EXPECT_FALSE(doc.contains("model"));
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"tarn::core::claude: 已清理 settings.json 残留配置"});
}

TEST(ClaudeSettings, ReadAndEnvAccessors) {
  TempHome home;
  auto missing = read_claude_settings();
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, json::object());

  EXPECT_EQ(settings_env(json::parse("[]")), nullptr);
  EXPECT_EQ(settings_env(json::parse(R"({"x":1})")), nullptr);
  const json doc = json::parse(R"({"env":"s"})");
  ASSERT_NE(settings_env(doc), nullptr);
  EXPECT_EQ(*settings_env(doc), "s");
}

TEST(ClaudeSettings, ModelOverridesSkipEmptyAndAbsent) {
  json env = {{"ANTHROPIC_DEFAULT_OPUS_MODEL", "before"}, {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "before"}};
  Profile p = make(AuthChannel::AnthropicKey);
  p.sonnet_model = "s";
  p.opus_model = "";
  apply_model_overrides(env, p);
  EXPECT_EQ(env, json::parse(R"({"ANTHROPIC_DEFAULT_SONNET_MODEL":"s","ANTHROPIC_DEFAULT_OPUS_MODEL":"before",
      "ANTHROPIC_DEFAULT_HAIKU_MODEL":"before"})"));
}

// ~/.claude a link whose target is not there yet (a dotfiles manager's): the switch says which
// link it is and that its directory does not exist, and makes nothing.
TEST(ClaudeSettings, AClaudeDirectoryThatIsALinkToNothingIsNamedAsSuch) {
  TempHome home;
  std::filesystem::create_symlink(home / "dotfiles" / "claude", home / ".claude");
  auto r = write_claude_settings(make(AuthChannel::AnthropicKey, "k"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "创建目录失败: " + (home / ".claude").string() + " 是符号链接，指向的目录 " +
                                     (home / "dotfiles" / "claude").string() + " 不存在");
  EXPECT_FALSE(std::filesystem::exists(home / "dotfiles"));
}

}  // namespace
}  // namespace vesk
