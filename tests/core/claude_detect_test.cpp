// Detection in ~/.claude/settings.json: the profile in effect, the settings as a whole, leftover
// models, the modification-time probes, and the round trip through the writer.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <functional>

#include "core/claude.h"
#include "core/paths.h"
#include "core/providers.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::LogCapture;
using testing::TempHome;
using testing::write_file;

std::filesystem::path settings_file(const TempHome& home) { return home / ".claude/settings.json"; }

// The rows of a table share one HOME (the settings path is cached per process).
void put_settings(const TempHome& home, const std::optional<std::string>& text) {
  std::filesystem::remove_all(home / ".claude");
  if (text) write_file(settings_file(home), *text);
}

Profile make(std::string id, AuthChannel channel, std::string credential = "cred",
             std::optional<std::string> base_url = std::nullopt) {
  Profile p = testing::make_profile(id, id, channel, std::move(credential));
  p.base_url = std::move(base_url);
  return p;
}

std::string env_file(const json& env) { return json{{"env", env}}.dump(); }

TEST(ClaudeDetect, RoundTripEveryChannel) {
  const std::vector<Profile> profiles = {
      make("key", AuthChannel::AnthropicKey, "sk-ant-a"),
      make("key2", AuthChannel::AnthropicKey, "sk-ant-b"),
      make("oauth", AuthChannel::AnthropicManualOAuth, "oauth-tok"),
      make("mm-cn", AuthChannel::Minimax, "mm-tok"),
      make("mm-intl", AuthChannel::Minimax, "mm-tok", std::string(MINIMAX_INTL_ENDPOINT)),
      make("mm-empty", AuthChannel::Minimax, "mm-tok", ""),
      make("glm", AuthChannel::Glm, "glm-tok", "https://ignored.example"),
      make("custom-bare", AuthChannel::Custom, "c-tok"),
      make("custom-base", AuthChannel::Custom, "c-tok", "https://relay.example"),
      make("sub", AuthChannel::AnthropicSubscription, ""),
  };
  TempHome home;
  for (const auto& p : profiles) {
    put_settings(home, R"({"env":{"USER_KEY":"x"},"other":1})");
    ASSERT_TRUE(write_claude_settings(p)) << p.id;
    EXPECT_EQ(detect_active_profile_id(profiles), p.id) << p.id;
  }
  // The window's subscription switch is recognised too.
  put_settings(home, env_file({{"ANTHROPIC_API_KEY", "sk-ant-a"}}));
  ASSERT_TRUE(apply_subscription_mode(profiles.back()));
  EXPECT_EQ(detect_active_profile_id(profiles), "sub");
}

struct MatchCase {
  const char* label;
  std::optional<std::string> file;
  std::vector<Profile> profiles;
  std::optional<std::string> expected;
};

TEST(ClaudeDetect, ActiveProfileMatchTable) {
  const std::string cn(MINIMAX_CN_ENDPOINT), intl(MINIMAX_INTL_ENDPOINT), glm(GLM_ENDPOINT);
  const std::vector<MatchCase> cases = {
      {"no file: first subscription",
       std::nullopt,
       {make("k", AuthChannel::AnthropicKey), make("s1", AuthChannel::AnthropicSubscription),
        make("s2", AuthChannel::AnthropicSubscription)},
       "s1"},
      {"no file, no subscription", std::nullopt, {make("k", AuthChannel::AnthropicKey)}, std::nullopt},
      {"only a base url",
       env_file({{"ANTHROPIC_BASE_URL", "https://x"}}),
       {make("s", AuthChannel::AnthropicSubscription), make("c", AuthChannel::Custom, "cred", "https://x")},
       std::nullopt},
      {"api key decides over auth token",
       env_file({{"ANTHROPIC_API_KEY", "a"}, {"ANTHROPIC_AUTH_TOKEN", "cred"}}),
       {make("c", AuthChannel::Custom, "cred"), make("k", AuthChannel::AnthropicKey, "a")},
       "k"},
      {"oauth decides over auth token",
       env_file({{"CLAUDE_CODE_OAUTH_TOKEN", "o"}, {"ANTHROPIC_AUTH_TOKEN", "cred"}}),
       {make("c", AuthChannel::Custom, "cred"), make("o", AuthChannel::AnthropicManualOAuth, "o")},
       "o"},
      {"a number api key is ignored",
       R"({"env":{"ANTHROPIC_API_KEY":5,"ANTHROPIC_AUTH_TOKEN":"cred"}})",
       {make("k", AuthChannel::AnthropicKey, "5"), make("c", AuthChannel::Custom, "cred")},
       "c"},
      {"api key with a base matches no key profile",
       env_file({{"ANTHROPIC_API_KEY", "a"}, {"ANTHROPIC_BASE_URL", "https://x"}}),
       {make("k", AuthChannel::AnthropicKey, "a")},
       std::nullopt},
      {"credential differs",
       env_file({{"ANTHROPIC_API_KEY", "a"}}),
       {make("k", AuthChannel::AnthropicKey, "b")},
       std::nullopt},
      {"credential compared exactly",
       env_file({{"ANTHROPIC_API_KEY", "a "}}),
       {make("k", AuthChannel::AnthropicKey, "a")},
       std::nullopt},
      {"trailing slash does not match",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "cred"}, {"ANTHROPIC_BASE_URL", cn + "/"}}),
       {make("m", AuthChannel::Minimax)},
       std::nullopt},
      {"minimax without base_url matches the mainland endpoint",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "cred"}, {"ANTHROPIC_BASE_URL", cn}}),
       {make("m", AuthChannel::Minimax)},
       "m"},
      {"minimax without base_url does not match the international endpoint",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "cred"}, {"ANTHROPIC_BASE_URL", intl}}),
       {make("m", AuthChannel::Minimax)},
       std::nullopt},
      {"minimax with the international base_url",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "cred"}, {"ANTHROPIC_BASE_URL", intl}}),
       {make("m-cn", AuthChannel::Minimax), make("m-intl", AuthChannel::Minimax, "cred", intl)},
       "m-intl"},
      {"minimax needs a base",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "cred"}}),
       {make("m", AuthChannel::Minimax)},
       std::nullopt},
      {"glm matches its endpoint whatever its base_url",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "cred"}, {"ANTHROPIC_BASE_URL", glm}}),
       {make("g", AuthChannel::Glm, "cred", "https://other")},
       "g"},
      {"custom with both bases absent",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "cred"}}),
       {make("c-base", AuthChannel::Custom, "cred", "https://x"), make("c", AuthChannel::Custom)},
       "c"},
      {"custom with base_url but none in the file",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "cred"}}),
       {make("c", AuthChannel::Custom, "cred", "https://x")},
       std::nullopt},
      {"custom without base_url but one in the file",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "cred"}, {"ANTHROPIC_BASE_URL", "https://x"}}),
       {make("c", AuthChannel::Custom)},
       std::nullopt},
      {"two equal customs: the earlier",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "cred"}, {"ANTHROPIC_BASE_URL", "https://x"}}),
       {make("first", AuthChannel::Custom, "cred", "https://x"),
        make("second", AuthChannel::Custom, "cred", "https://x")},
       "first"},
      {"subscription ignores the credential field",
       env_file({{"OTHER", "1"}}),
       {make("s", AuthChannel::AnthropicSubscription, "anything")},
       "s"},
      {"top-level array reads as empty", "[1]", {make("s", AuthChannel::AnthropicSubscription)}, "s"},
      {"env not an object reads as empty",
       R"({"env":["ANTHROPIC_API_KEY"]})",
       {make("k", AuthChannel::AnthropicKey, "ANTHROPIC_API_KEY"), make("s", AuthChannel::AnthropicSubscription)},
       "s"},
      {"null document reads as empty", "null", {make("s", AuthChannel::AnthropicSubscription)}, "s"},
  };
  TempHome home;
  for (const auto& c : cases) {
    put_settings(home, c.file);
    EXPECT_EQ(detect_active_profile_id(c.profiles), c.expected) << c.label;
  }
}

TEST(ClaudeDetect, ActiveProfileFailuresAreOneWarning) {
  TempHome home;
  const std::vector<Profile> profiles = {make("s", AuthChannel::AnthropicSubscription)};
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::string line;
  };
  const Case cases[] = {
      {"parse", [&] { put_settings(home, "{oops"); },
       "tarn::core::config: 读取 settings.json 失败: 解析 settings.json 失败"},
      {"read",
       [&] {
         put_settings(home, std::nullopt);
         std::filesystem::create_directories(settings_file(home));
       },
       "tarn::core::config: 读取 settings.json 失败: " + settings_file(home).string() + " 不是普通文件（是目录）"},
      {"a link to a device",
       [&] {
         std::filesystem::remove_all(settings_file(home));
         std::filesystem::create_symlink("/dev/zero", settings_file(home));
       },
       "tarn::core::config: 读取 settings.json 失败: " + settings_file(home).string() + " 不是普通文件（是字符设备）"},
      {"a loop of links",
       [&] {
         std::filesystem::remove_all(settings_file(home));
         std::filesystem::create_symlink(settings_file(home), settings_file(home));
       },
       "tarn::core::config: 读取 settings.json 失败: 符号链接形成循环: " + settings_file(home).string() + ": " +
           std::strerror(ELOOP)},
  };
  for (const auto& c : cases) {
    c.arrange();
    LogCapture logs;
    EXPECT_EQ(detect_active_profile_id(profiles), std::nullopt) << c.label;
    EXPECT_EQ(logs.messages(), std::vector<std::string>{c.line}) << c.label;
  }
}

struct CurrentCase {
  const char* label;
  std::optional<std::string> file;
  std::optional<DetectedSettings> expected;
};

DetectedSettings detected(AuthChannel channel, std::string credential, std::optional<std::string> base = std::nullopt) {
  DetectedSettings d;
  d.credential = std::move(credential);
  d.base_url = std::move(base);
  d.auth_channel = channel;
  return d;
}

TEST(ClaudeDetect, CurrentSettingsTable) {
  DetectedSettings full = detected(AuthChannel::Glm, "t", "https://open.bigmodel.cn/api/anthropic");
  full.model = "glm-4.7";
  full.anthropic_model = "am";
  full.sonnet_model = "s";
  full.opus_model = "o";
  full.haiku_model = "h";
  const std::vector<CurrentCase> cases = {
      {"no file", std::nullopt, std::nullopt},
      {"only a base", env_file({{"ANTHROPIC_BASE_URL", "https://x"}}), std::nullopt},
      {"no env", R"({"model":"m"})", std::nullopt},
      {"env not an object", R"({"env":"x"})", std::nullopt},
      {"top-level array", "[]", std::nullopt},
      {"api key and token: the key decides", env_file({{"ANTHROPIC_API_KEY", "a"}, {"ANTHROPIC_AUTH_TOKEN", "t"}}),
       detected(AuthChannel::AnthropicKey, "a")},
      {"a number api key is ignored", R"({"env":{"ANTHROPIC_API_KEY":1,"ANTHROPIC_AUTH_TOKEN":"t"}})",
       detected(AuthChannel::Custom, "t")},
      {"oauth token", env_file({{"CLAUDE_CODE_OAUTH_TOKEN", "o"}, {"ANTHROPIC_AUTH_TOKEN", "t"}}),
       detected(AuthChannel::AnthropicManualOAuth, "o")},
      {"mainland minimax domain",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "t"}, {"ANTHROPIC_BASE_URL", "https://api.minimaxi.com/x"}}),
       detected(AuthChannel::Minimax, "t", "https://api.minimaxi.com/x")},
      {"international minimax domain",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "t"}, {"ANTHROPIC_BASE_URL", "https://api.minimax.io"}}),
       detected(AuthChannel::Minimax, "t", "https://api.minimax.io")},
      {"domain test is case-sensitive",
       env_file({{"ANTHROPIC_AUTH_TOKEN", "t"}, {"ANTHROPIC_BASE_URL", "https://API.MINIMAX.IO"}}),
       detected(AuthChannel::Custom, "t", "https://API.MINIMAX.IO")},
      {"other base", env_file({{"ANTHROPIC_AUTH_TOKEN", "t"}, {"ANTHROPIC_BASE_URL", "https://relay.example"}}),
       detected(AuthChannel::Custom, "t", "https://relay.example")},
      {"no base", env_file({{"ANTHROPIC_AUTH_TOKEN", "t"}}), detected(AuthChannel::Custom, "t")},
      {"every field",
       R"({"model":"glm-4.7","env":{"ANTHROPIC_AUTH_TOKEN":"t","ANTHROPIC_BASE_URL":"https://open.bigmodel.cn/api/anthropic",
          "ANTHROPIC_MODEL":"am","ANTHROPIC_DEFAULT_SONNET_MODEL":"s","ANTHROPIC_DEFAULT_OPUS_MODEL":"o",
          "ANTHROPIC_DEFAULT_HAIKU_MODEL":"h"}})",
       full},
      {"non-string fields are absent",
       R"({"model":3,"env":{"ANTHROPIC_AUTH_TOKEN":"t","ANTHROPIC_BASE_URL":null,"ANTHROPIC_DEFAULT_SONNET_MODEL":[]}})",
       detected(AuthChannel::Custom, "t")},
  };
  TempHome home;
  for (const auto& c : cases) {
    put_settings(home, c.file);
    auto r = detect_current_settings();
    ASSERT_TRUE(r) << c.label;
    EXPECT_EQ(*r, c.expected) << c.label;
  }

  put_settings(home, "{");
  auto bad = detect_current_settings();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "解析 settings.json 失败");
}

TEST(ClaudeDetect, ThirdPartyModelTable) {
  const std::pair<const char*, bool> cases[] = {
      {"MiniMax-M2.1", true},
      {"glm-4.7", true},
      {"GLM-4.5-AIR", true},
      {"claude-sonnet-4-5-20250929", false},
      {"claude-3-haiku-20240307", false},
      {"Claude-Opus-4", false},
      {"glm-sonnet-hybrid", true},  // the provider rule comes first
      {"x-m2.1-claude", true},
      {"my-opus", false},
      {"haiku", false},
      {"deepseek-chat", true},
      {"", true},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_third_party_model(name), expected) << name;
}

TEST(ClaudeDetect, ResidualModels) {
  TempHome home;
  put_settings(home, R"({"model":"glm-4.7","env":{"ANTHROPIC_DEFAULT_HAIKU_MODEL":"glm-4.5-air"}})");
  const ResidualModels expected = {{"ANTHROPIC_DEFAULT_HAIKU_MODEL", "glm-4.5-air"}, {"model", "glm-4.7"}};
  EXPECT_EQ(detect_residual_models(), expected);

  struct Case {
    const char* label;
    std::optional<std::string> file;
    std::optional<ResidualModels> expected;
  };
  const Case cases[] = {
      {"with a base url",
       R"({"model":"glm-4.7","env":{"ANTHROPIC_DEFAULT_HAIKU_MODEL":"glm-4.5-air","ANTHROPIC_BASE_URL":"x"}})",
       std::nullopt},
      {"no file", std::nullopt, std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"no env", R"({"model":"glm-4.7"})", std::nullopt},
      {"only anthropic names",
       R"({"model":"claude-opus-4","env":{"ANTHROPIC_DEFAULT_SONNET_MODEL":"claude-sonnet-4"}})", std::nullopt},
      {"ANTHROPIC_MODEL is not examined", R"({"env":{"ANTHROPIC_MODEL":"glm-4.7"}})", std::nullopt},
      {"order sonnet, opus, haiku, model",
       R"({"model":"m2.1","env":{"ANTHROPIC_DEFAULT_HAIKU_MODEL":"h-glm","ANTHROPIC_DEFAULT_OPUS_MODEL":"o-glm",
           "ANTHROPIC_DEFAULT_SONNET_MODEL":"MiniMax-M2.1"}})",
       ResidualModels{{"ANTHROPIC_DEFAULT_SONNET_MODEL", "MiniMax-M2.1"},
                      {"ANTHROPIC_DEFAULT_OPUS_MODEL", "o-glm"},
                      {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "h-glm"},
                      {"model", "m2.1"}}},
      {"a non-string base url counts as none",
       R"({"env":{"ANTHROPIC_BASE_URL":1,"ANTHROPIC_DEFAULT_OPUS_MODEL":"glm"}})",
       ResidualModels{{"ANTHROPIC_DEFAULT_OPUS_MODEL", "glm"}}},
  };
  for (const auto& c : cases) {
    put_settings(home, c.file);
    LogCapture logs;
    EXPECT_EQ(detect_residual_models(), c.expected) << c.label;
    EXPECT_TRUE(logs.lines().empty()) << c.label;
  }
}

TEST(ClaudeDetect, ModificationTimeProbes) {
  TempHome home;
  EXPECT_EQ(settings_json_mtime(), std::nullopt);
  EXPECT_EQ(profiles_toml_mtime(), std::nullopt);

  write_file(settings_file(home), "{}");
  const auto stamp = std::filesystem::file_time_type(std::chrono::seconds(1'700'000'000));
  std::filesystem::last_write_time(settings_file(home), stamp);
  auto before = settings_json_mtime();
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, stamp);

  std::filesystem::remove(settings_file(home));
  auto after = settings_json_mtime();
  EXPECT_FALSE(after);
  EXPECT_NE(before, after);

  auto toml = profiles_toml_path();
  ASSERT_TRUE(toml);
  write_file(*toml, "");
  EXPECT_TRUE(profiles_toml_mtime());

  // Links are followed: a link to a file gives the file's time.
  write_file(home / "real.json", "{}");
  std::filesystem::last_write_time(home / "real.json", stamp);
  std::filesystem::create_symlink(home / "real.json", settings_file(home));
  EXPECT_EQ(settings_json_mtime(), stamp);
}

}  // namespace
}  // namespace vesk
