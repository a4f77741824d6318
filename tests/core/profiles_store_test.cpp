#include <sys/stat.h>
#include <set>

#include <gtest/gtest.h>
#include <functional>

#include "core/paths.h"
#include "core/profiles_store.h"
#include "support/temp_home.h"
#include "support/write_faults.h"

namespace vesk {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

Profile make(std::string id, std::string name, AuthChannel c) {
  return testing::make_profile(std::move(id), std::move(name), c, "");
}

Config example_config() {
  Profile sub = make("订阅_1735689600", "订阅", AuthChannel::AnthropicSubscription);
  sub.test_status = TestStatus::Pass;
  sub.config_hash = "6a13a18a53891ab8";
  Profile glm = make("glm_1735689700", "GLM", AuthChannel::Glm);
  glm.sonnet_model = "glm-4.7";
  glm.haiku_model = "glm-4.5-air";
  return Config{{sub, glm}, std::string("订阅_1735689600")};
}

constexpr const char* EXAMPLE_TOML = R"(active = "订阅_1735689600"

[[profiles]]
id = "订阅_1735689600"
name = "订阅"
auth_channel = "anthropic-subscription"
credential = ""
test_status = "pass"
config_hash = "6a13a18a53891ab8"

[[profiles]]
id = "glm_1735689700"
name = "GLM"
auth_channel = "glm"
credential = ""
sonnet_model = "glm-4.7"
haiku_model = "glm-4.5-air"
)";

TEST(ProfilesToml, RendersTheDocumentedLayout) {
  EXPECT_EQ(render_profiles_toml(example_config()), EXAMPLE_TOML);

  Config no_active = example_config();
  no_active.active.reset();
  std::string text = render_profiles_toml(no_active);
  EXPECT_TRUE(text.starts_with("[[profiles]]\nid = "));
  EXPECT_NE(text.find("config_hash = \"6a13a18a53891ab8\"\n\n[[profiles]]\nid = \"glm"), std::string::npos);

  EXPECT_EQ(render_profiles_toml(Config{}), "profiles = []\n");
  EXPECT_EQ(render_profiles_toml(Config{{}, std::string("x")}), "active = \"x\"\nprofiles = []\n");

  Profile empty_fields = make("e", "e", AuthChannel::Custom);
  empty_fields.base_url = "";
  EXPECT_EQ(render_profiles_toml(Config{{empty_fields}, std::nullopt}),
            "[[profiles]]\nid = \"e\"\nname = \"e\"\nauth_channel = \"custom\"\ncredential = \"\"\nbase_url = \"\"\n");
}

TEST(ProfilesToml, QuotesStringsByTheWriterRules) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"中文 ok", "\"中文 ok\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\path", "'C:\\path'"},
      {"C:\\it's", "'''C:\\it's'''"},
      {"a\\b\nc", "'''\na\\b\nc'''"},
      {"ends\\'", "\"ends\\\\'\""},
      {"a\\'''b", "\"a\\\\'''b\""},
      {"ctl\\\x01", "\"ctl\\\\\\u0001\""},
      {"line1\nline2", "\"\"\"\nline1\nline2\"\"\""},
      {"tab\there", "\"tab\\there\""},
      {"\b\f\r\x7f\x1f", "\"\\b\\f\\r\\u007F\\u001F\""},
      {"it's", "\"it's\""},
      {"tab\\\t", "'tab\\\t'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toml_string(c.value), c.written) << c.value;
    // Whatever the form, reading it back gives the value.
    Profile p = make("id", c.value, AuthChannel::Custom);
    auto parsed = parse_profiles_toml(render_profiles_toml(Config{{p}, std::nullopt}));
    ASSERT_TRUE(parsed) << c.value << ": " << parsed.error().describe();
    EXPECT_EQ(parsed->profiles.at(0).name, c.value);
  }
}

// One table of reader cases, run over both formats. Each case gives the profiles document both ways.
struct ReaderCase {
  const char* name;
  std::string toml;
  std::string json;
  bool accepted;
};

const std::string kFull = R"(id = "a"
name = "A"
auth_channel = "glm"
credential = "k")";
const std::string kFullJson = R"("id": "a", "name": "A", "auth_channel": "glm", "credential": "k")";

std::vector<ReaderCase> reader_cases() {
  return {
      {"empty document", "", "{}", true},
      {"only active", "active = \"x\"\n", R"({"active": "x"})", true},
      {"unknown keys ignored", "color = 3\n[[profiles]]\n" + kFull + "\nextra = [1]\n",
       R"({"color": 3, "profiles": [{)" + kFullJson + R"(, "extra": [1]}]})", true},
      {"duplicate key", "[[profiles]]\n" + kFull + "\nname = \"B\"\n",
       R"({"profiles": [{)" + kFullJson + R"(, "name": "B"}]})", false},
      {"profiles not an array", "profiles = 3\n", R"({"profiles": 3})", false},
      {"missing credential", "[[profiles]]\nid = \"a\"\nname = \"A\"\nauth_channel = \"glm\"\n",
       R"({"profiles": [{"id": "a", "name": "A", "auth_channel": "glm"}]})", false},
      {"unknown channel", "[[profiles]]\nid = \"a\"\nname = \"A\"\nauth_channel = \"openai\"\ncredential = \"\"\n",
       R"({"profiles": [{"id": "a", "name": "A", "auth_channel": "openai", "credential": ""}]})", false},
      {"unknown test status", "[[profiles]]\n" + kFull + "\ntest_status = \"ok\"\n",
       R"({"profiles": [{)" + kFullJson + R"(, "test_status": "ok"}]})", false},
      {"text field of another type", "[[profiles]]\n" + kFull + "\nbase_url = 1\n",
       R"({"profiles": [{)" + kFullJson + R"(, "base_url": 1}]})", false},
      {"active of another type", "active = 1\n", R"({"active": 1})", false},
      {"inline table profile",
       "profiles = [{ id = \"a\", name = \"A\", auth_channel = \"glm\", credential = \"k\" }]\n",
       R"({"profiles": [{)" + kFullJson + "}]}", true},
      {"array profile of eleven",
       R"(profiles = [["a","A","glm","k","","","","","","pass","0"]])"
       "\n",
       R"({"profiles": [["a","A","glm","k","","","","","","pass","0"]]})", true},
      {"array profile too short",
       R"(profiles = [["a","A","glm","k"]])"
       "\n",
       R"({"profiles": [["a","A","glm","k"]]})", false},
  };
}

TEST(ProfilesReader, AcceptsAndRejectsTheSameInBothFormats) {
  for (const auto& c : reader_cases()) {
    auto t = parse_profiles_toml(c.toml);
    auto j = parse_profiles_json(c.json);
    EXPECT_EQ(t.has_value(), c.accepted) << "toml: " << c.name << (t ? "" : ": " + t.error().describe());
    EXPECT_EQ(j.has_value(), c.accepted) << "json: " << c.name << (j ? "" : ": " + j.error().describe());
    if (t && j) {
      EXPECT_EQ(*t, *j) << c.name;
    }
  }
}

TEST(ProfilesReader, FormatSpecificRules) {
  auto alias = parse_profiles_toml(
      "[[profiles]]\nid = \"a\"\nname = \"A\"\nauth_channel = \"anthropic-token\"\ncredential = \"\"\n");
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->profiles[0].auth_channel, AuthChannel::AnthropicSubscription);
  EXPECT_NE(render_profiles_toml(*alias).find("auth_channel = \"anthropic-subscription\""), std::string::npos);

  auto missing = parse_profiles_toml("[[profiles]]\nauth_channel = \"glm\"\n");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("`id`"), std::string::npos);

  auto unknown =
      parse_profiles_json(R"({"profiles": [{"id": "a", "name": "A", "auth_channel": "x", "credential": ""}]})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(
      unknown.error().message().find(
          "anthropic-key, anthropic-subscription, anthropic-token, anthropic-manual-o-auth, minimax, glm, custom"),
      std::string::npos);

  // Values beyond the eleventh: ignored in TOML, refused in JSON.
  EXPECT_TRUE(parse_profiles_toml(R"(profiles = [["a","A","glm","k","","","","","","pass","0","more"]])"));
  EXPECT_FALSE(parse_profiles_json(R"({"profiles": [["a","A","glm","k",null,null,null,null,null,null,null,"x"]]})"));

  // The JSON top level as an array: active, then profiles.
  auto arr = parse_profiles_json(R"(["a", [{"id": "a", "name": "A", "auth_channel": "glm", "credential": ""}]])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->active, std::optional<std::string>("a"));
  EXPECT_EQ(arr->profiles.size(), 1u);
  EXPECT_TRUE(parse_profiles_json("[]"));

  // JSON null for an optional field is none; for a required one it is a type error.
  auto nulls = parse_profiles_json(R"({"active": null, "profiles": [{)" + kFullJson + R"(, "base_url": null}]})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->active.has_value());
  EXPECT_FALSE(nulls->profiles[0].base_url.has_value());
  EXPECT_FALSE(
      parse_profiles_json(R"({"profiles": [{"id": null, "name": "A", "auth_channel": "glm", "credential": ""}]})"));
  EXPECT_FALSE(parse_profiles_json(R"({"a": 1, "a": 2})")) << "duplicate at the top level";
}

class ProfilesFile : public ::testing::Test {
 protected:
  TempHome home;
  std::filesystem::path dir() const { return home / ".vesk"; }
  std::filesystem::path toml() const { return dir() / "profiles.toml"; }
  std::filesystem::path json() const { return dir() / "profiles.json"; }
};

TEST_F(ProfilesFile, SaveCreatesPrivateDirectoryAndFileThenLoadsBack) {
  LogCapture logs;
  ASSERT_TRUE(save_config(example_config()));
  EXPECT_EQ(testing::file_mode(dir()), 0700u);
  EXPECT_EQ(testing::file_mode(toml()), 0600u);
  EXPECT_EQ(read_file(toml()), EXAMPLE_TOML);
  EXPECT_TRUE(logs.contains(" INFO tarn::core::config: 配置已保存: " + toml().string() + ", 2 个档案\n"));

  auto loaded = load_config();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->config(), example_config());
  EXPECT_FALSE(loaded->first_run);
  EXPECT_TRUE(logs.contains("配置加载完成: 2 个档案, 首次运行=false"));
}

TEST_F(ProfilesFile, ExistingDirectoryKeepsItsPermissions) {
  std::filesystem::create_directories(dir());
  ::chmod(dir().c_str(), 0755);
  ASSERT_TRUE(save_config(Config{}));
  EXPECT_EQ(testing::file_mode(dir()), 0755u);
}

TEST_F(ProfilesFile, MissingFilesMeanFirstRun) {
  LogCapture logs;
  auto loaded = load_config();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->first_run);
  EXPECT_TRUE(loaded->profiles.empty());
  EXPECT_TRUE(logs.contains("配置文件不存在，首次运行"));

  write_file(toml(), "active = \"x\"\n");
  auto only_active = load_config();
  ASSERT_TRUE(only_active);
  EXPECT_TRUE(only_active->first_run);
  EXPECT_EQ(only_active->active, std::optional<std::string>("x"));
}

TEST_F(ProfilesFile, JsonIsReadOnlyWhenTomlIsAbsent) {
  write_file(json(), R"({"active": "a", "profiles": [{)" + kFullJson + "}]}");
  LogCapture logs("debug");
  auto from_json = load_config();
  ASSERT_TRUE(from_json);
  EXPECT_EQ(from_json->profiles.size(), 1u);
  EXPECT_TRUE(logs.contains("加载配置文件 (JSON fallback): "));
  EXPECT_FALSE(std::filesystem::exists(toml())) << "loading never writes";

  write_file(toml(), "this is not toml");
  auto broken = load_config();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "解析 profiles.toml 失败");
}

TEST_F(ProfilesFile, BadInputFailsWholeLoadWithoutDetailInLog) {
  struct Case {
    std::string bytes;
    std::string outer;
  };
  const Case cases[] = {
      {"[[profiles]]\nid = \"secret-key-name\"\n", "解析 profiles.toml 失败"},
      {"active = \"\xff\xfe\"\n", "读取 profiles.toml 失败: " + toml().string() + " 的内容不是有效的 UTF-8 文本"},
      {"[[profiles]]\n" + kFull + "\n[[profiles]]\n" + kFull + "\nid = \"dup\"\n", "解析 profiles.toml 失败"},
  };
  for (const auto& c : cases) {
    write_file(toml(), c.bytes);
    LogCapture logs("info");
    auto loaded = load_config();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.outer);
    EXPECT_GE(loaded.error().chain().size(), 2u) << "the reader's detail stays as the cause";
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"tarn::core::config: 加载配置失败: " + c.outer});
    EXPECT_EQ(read_file(toml()), c.bytes) << "nothing on disk changes";
  }
}

TEST_F(ProfilesFile, SaveOverUnparsableFileKeepsBackup) {
  const std::string broken = "[[profiles]]\nid = \"precious\"\nname = 'unterminated\n";
  write_file(toml(), broken);
  ASSERT_FALSE(load_config());
  LogCapture logs;
  ASSERT_TRUE(save_config(example_config()));
  EXPECT_EQ(read_file(dir() / "profiles.toml.bak"), broken);
  EXPECT_EQ(testing::file_mode(dir() / "profiles.toml.bak"), 0600u);
  EXPECT_EQ(read_file(toml()), EXAMPLE_TOML);
  EXPECT_TRUE(logs.contains(" WARN tarn::core::config: profiles.toml 无法解析，已备份为 "));

  // A parsable file is replaced without a backup. A second broken version never replaces the
  // first one's backup, which may hold the profiles: it takes a name of its own, which the WARN
  // names; the same bytes again are kept once.
  ASSERT_TRUE(save_config(Config{}));
  EXPECT_EQ(read_file(dir() / "profiles.toml.bak"), broken);
  for (int again = 0; again < 2; ++again) {
    write_file(toml(), "second = broken =");
    ASSERT_TRUE(save_config(Config{}));
  }
  EXPECT_EQ(read_file(dir() / "profiles.toml.bak"), broken);
  EXPECT_EQ(read_file(dir() / "profiles.toml.bak-2"), "second = broken =");
  EXPECT_EQ(logs.count(" WARN tarn::core::config: profiles.toml 无法解析，已备份为 " +
                       (dir() / "profiles.toml.bak-2").string()),
            1u)
      << logs.joined();
  EXPECT_EQ(testing::entry_names(dir()),
            (std::set<std::string>{"profiles.toml", "profiles.toml.bak", "profiles.toml.bak-2"}));
}

// A backup goes only to a name that holds nothing: whatever stands at profiles.toml.bak (a link
// to nowhere, a link to itself, a FIFO, a directory) is passed over like a taken name, and the
// link's target outside the directory is never written.
TEST_F(ProfilesFile, ABackupPassesOverANameThatHoldsAnythingAndNeverFollowsALink) {
  struct Case {
    const char* label;
    std::function<void(const std::filesystem::path& bak)> arrange;
  };
  const auto outside = home / "elsewhere" / "profiles.toml.bak";
  const Case cases[] = {
      {"a link to nowhere", [&](const auto& bak) { std::filesystem::create_symlink(outside, bak); }},
      {"a link to itself", [](const auto& bak) { std::filesystem::create_symlink(bak, bak); }},
      {"a FIFO", [](const auto& bak) { ASSERT_EQ(::mkfifo(bak.c_str(), 0600), 0); }},
      {"a directory", [](const auto& bak) { std::filesystem::create_directory(bak); }},
  };
  const std::string broken = "[[profiles]]\nid = 'broken\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    std::filesystem::create_directories(outside.parent_path());
    write_file(toml(), broken);
    const auto bak = dir() / "profiles.toml.bak";
    c.arrange(bak);
    const auto before = std::filesystem::symlink_status(bak).type();
    LogCapture logs;
    ASSERT_TRUE(save_config(example_config()));
    EXPECT_EQ(read_file(dir() / "profiles.toml.bak-2"), broken);
    EXPECT_EQ(testing::file_mode(dir() / "profiles.toml.bak-2"), 0600u);
    EXPECT_EQ(std::filesystem::symlink_status(bak).type(), before) << "what stood there stays as it was";
    EXPECT_FALSE(std::filesystem::exists(outside)) << "nothing written through the link";
    EXPECT_TRUE(logs.contains(" WARN tarn::core::config: profiles.toml 无法解析，已备份为 " +
                              (dir() / "profiles.toml.bak-2").string()))
        << logs.joined();
  }
}

TEST_F(ProfilesFile, AConfigurationDirectoryThatCannotBeMadeIsAnError) {
  // A file where the configuration directory's parent must be.
  write_file(home / "blocker", "");
  ::setenv("XDG_CONFIG_HOME", (home / "blocker").c_str(), 1);
  auto r = save_config(Config{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "创建配置目录失败: " + (home / "blocker" / "vesk").string() + ": " + r.error().chain().back())
      << "the directory and the reason named";
}

TEST_F(ProfilesFile, WriteFailuresLeavePreviousFile) {
  ASSERT_TRUE(save_config(example_config()));
  const std::string before = read_file(toml());
  ASSERT_EQ(before, EXAMPLE_TOML);
  Config changed = example_config();
  changed.profiles[1].name = "GLM 改名";
  changed.active = "glm_1735689700";
  {
    // The new text cannot be written: no byte of it fits.
    testing::FileSizeLimit nothing_fits(0);
    auto r = save_config(changed);
    EXPECT_FALSE(r);
  }
  EXPECT_EQ(read_file(toml()), before);
  auto loaded = load_config();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->profiles, example_config().profiles);
}

TEST_F(ProfilesFile, RenameOntoDirectoryFails) {
  std::filesystem::create_directories(toml());  // profiles.toml is a directory
  auto r = save_config(Config{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("备份 profiles.toml 失败: ")) << r.error().message();
}

}  // namespace
}  // namespace vesk
