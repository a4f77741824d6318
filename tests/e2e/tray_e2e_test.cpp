// The real program under a private X display and session bus, with a temporary HOME: the test
// plays the tray's watcher and host, reads the menu, clicks it and watches the files change.
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/claude.h"
#include "core/fs.h"
#include "core/open_writers.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "support/desktop.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/temp_home.h"
#include "support/x_display.h"
#include "ui/manage_window.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::make_profile;
using testing::read_file;
using testing::write_file;

constexpr const char* KEY_A = "sk-ant-api03-aaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* TOKEN_B = "glm-token-bbbbbbbbbbbbbbbbbbbbbbbb";
constexpr const char* TOKEN_C = "mm-token-cccccccccccccccccccccccc";

Config three_profiles() {
  return Config{{make_profile("a", "Anthropic Key", AuthChannel::AnthropicKey, KEY_A),
                 make_profile("b", "智谱 GLM", AuthChannel::Glm, TOKEN_B),
                 make_profile("c", "MiniMax", AuthChannel::Minimax, TOKEN_C)},
                std::string("a")};
}

std::string settings_for_env(const std::string& token, const std::string& base) {
  return "{\n  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"" + token + "\",\n    \"ANTHROPIC_BASE_URL\": \"" + base +
         "\"\n  },\n  \"theme\": \"dark\"\n}";
}

// A script that rewrites `file` through a shell redirect: it writes `first`, then runs `pause` (a
// shell command: the script's stall), then writes `rest`. Returns once the first part is in the
// file.
bool start_redirect(testing::Child& script, const std::filesystem::path& file, const std::string& first,
                    const std::string& pause, const std::string& rest) {
  std::vector<std::string> argv = {"/bin/sh",     "-c",  R"({ printf '%s' "$1"; eval "$4"; printf '%s' "$2"; } > "$3")",
                                   "sh",          first, rest,
                                   file.string(), pause};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (::posix_spawn(&script.pid, "/bin/sh", nullptr, nullptr, args.data(), environ) != 0) return false;
  return testing::wait_for_file(
      file, [&](const std::string& s) { return s == first; }, 20s);
}

// A script's regenerated version of `config`: the second profile renamed, a profile added.
Config script_version(Config config) {
  config.profiles[1].name = "智谱 GLM 新名";
  config.profiles.push_back(make_profile("e", "脚本添加", AuthChannel::Glm, "glm-token-eeeeeeeeeeeeeeee"));
  return config;
}

// Where the first part of a profiles.toml text ends: after its first profile, which parses alone.
std::size_t after_first_profile(const std::string& text) {
  return text.find("\n[[profiles]]", text.find("[[profiles]]")) + 1;
}

class TrayEndToEnd : public testing::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(save_config(three_profiles()));
    write_file(home_ / ".claude" / "settings.json",
               settings_for_env(TOKEN_B, "https://open.bigmodel.cn/api/anthropic"));
  }

  // File times tick coarsely: an outside edit right after the program's own write could carry the
  // same time. Push it clearly past, as a later edit by a person would be.
  static void mark_edited(const std::filesystem::path& file) {
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + 2s);
  }

  // start_redirect whose script stalls after `first` until let_go(): it reads a line from a FIFO.
  bool start_held_redirect(testing::Child& script, const std::filesystem::path& file, const std::string& first,
                           const std::string& rest) {
    if (::mkfifo(go_on().c_str(), 0600) != 0) return false;
    return start_redirect(script, file, first, "read -r _ < '" + go_on().string() + "'", rest);
  }
  void let_go() { write_file(go_on(), "\n"); }

 private:
  [[nodiscard]] std::filesystem::path go_on() const { return tmp_dir() / "go-on"; }
};

TEST_F(TrayEndToEnd, MenuSwitchOutsideChangesAndQuit) {
  start_program();
  ASSERT_TRUE(host_);

  auto rows = menu();
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0].label, "Anthropic Key");
  EXPECT_EQ(rows[1].label, "智谱 GLM");
  EXPECT_EQ(rows[2].label, "MiniMax");
  EXPECT_EQ(rows[0].toggle_state, 0);
  EXPECT_EQ(rows[1].toggle_state, 1) << "settings.json matches the second profile";
  EXPECT_EQ(rows[2].toggle_state, 0);
  EXPECT_EQ(rows[3].type, "separator");
  EXPECT_EQ(rows[4].label, "配置...");
  EXPECT_EQ(rows[5].label, "测试");
  EXPECT_TRUE(rows[5].enabled) << "the active profile has a key";
  EXPECT_EQ(rows[7].label, "关于vesk");

  // A click on the first profile writes it into Claude Code's settings and saves it as active.
  host_->click(rows[0].id);
  rows = wait_for_menu([](const auto& r) { return r[0].toggle_state == 1; });
  const std::string settings = read_file(home_ / ".claude" / "settings.json");
  EXPECT_NE(settings.find(std::string("\"ANTHROPIC_API_KEY\": \"") + KEY_A + "\""), std::string::npos) << settings;
  EXPECT_EQ(settings.find("ANTHROPIC_AUTH_TOKEN"), std::string::npos);
  EXPECT_NE(settings.find("\"theme\": \"dark\""), std::string::npos) << "foreign keys are kept";
  EXPECT_NE(read_file(home_ / ".vesk" / "profiles.toml").find("active = \"a\""), std::string::npos);
  EXPECT_EQ(rows[0].toggle_state, 1);
  EXPECT_EQ(rows[1].toggle_state, 0);

  // profiles.toml edited from outside: the menu follows at the next pass.
  Config edited = three_profiles();
  edited.profiles[2].name = "MiniMax 国际版";
  edited.profiles.push_back(make_profile("d", "新的档案", AuthChannel::Custom, "relay-key"));
  ASSERT_TRUE(save_config(edited));
  mark_edited(home_ / ".vesk" / "profiles.toml");
  open_menu();
  rows = wait_for_menu([](const auto& r) { return r.size() == 10u; });
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[2].label, "MiniMax 国际版");
  EXPECT_EQ(rows[3].label, "新的档案");

  // settings.json rewritten to match the third profile: the check mark moves.
  write_file(home_ / ".claude" / "settings.json", settings_for_env(TOKEN_C, "https://api.minimaxi.com/anthropic"));
  mark_edited(home_ / ".claude" / "settings.json");
  open_menu();
  rows = wait_for_menu([](const auto& r) { return r[2].toggle_state == 1; });
  EXPECT_EQ(rows[0].toggle_state, 0);
  EXPECT_EQ(rows[2].toggle_state, 1);

  // "退出" ends the process with status 0.
  host_->click(rows.back().id);
  auto status = program_.wait(10s);
  ASSERT_TRUE(status) << "the program did not quit";
  EXPECT_EQ(*status, 0);

  const std::string log = log_text();
  for (const char* line :
       {" INFO vesk: vesk v0.3.16 启动中...", " INFO vesk: 已加载 3 个配置档案",
        " INFO tarn::ui: 应用已启动，托盘图标已就绪", " INFO tarn::ui::native_tray: 托盘菜单已更新，共 3 个配置档案",
        " INFO tarn::core::claude: 写入 Claude 配置: Anthropic Key (Claude(API Key))",
        " INFO tarn::ui: 检测到 profiles.toml 变化，重新加载配置",
        " INFO tarn::ui::native_tray: 托盘菜单已更新，共 4 个配置档案"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  for (const char* secret : {KEY_A, TOKEN_B, TOKEN_C}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(TrayEndToEnd, AnOutsideEditAndATrayClickSentAtOnceAreBothInTheFile) {
  start_program();
  ASSERT_TRUE(host_);
  const auto rows = menu();
  ASSERT_EQ(rows.size(), 9u);

  // A script rewrites profiles.toml, and the click follows at once: no menu opens in between,
  // so nothing has made the program look at the file before the click.
  Config edited = three_profiles();
  edited.profiles[0].name = "Anthropic Key 改名";
  edited.profiles.push_back(make_profile("d", "新的档案", AuthChannel::Custom, "relay-key"));
  ASSERT_TRUE(save_config(edited));
  host_->click(rows[2].id);

  // The switch writes Claude Code's settings, then saves the profiles.
  const auto profiles = home_ / ".vesk" / "profiles.toml";
  ASSERT_TRUE(testing::wait_for_file(
      profiles, [](const std::string& s) { return s.starts_with("active = \"c\""); }, 20s))
      << log_text();
  auto stored = parse_profiles_toml(read_file(profiles));
  ASSERT_TRUE(stored);
  edited.active = "c";
  EXPECT_EQ(*stored, edited) << "the edit and the switch";
  EXPECT_NE(read_file(home_ / ".claude" / "settings.json").find(TOKEN_C), std::string::npos);
}

// Another program's edit of profiles.toml made on what the file holds when it writes: it reads
// the file, renames the profile "d" and puts its version in place only while the file is still
// the one it read (compared at the rename, as the program itself does), else reads again.
bool rename_d_outside(const std::string& name) {
  const auto path = *profiles_toml_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::Identity version = fs::identity(path);
    auto config = parse_profiles_toml(read_file(path));
    if (!config) return false;
    Profile* d = find_profile(config->profiles, "d");
    if (d == nullptr) return false;
    d->name = name;
    auto written = fs::atomic_write_over(path, render_profiles_toml(*config), version);
    if (!written) return false;
    if (written->replaced) return true;
  }
  return false;
}

TEST_F(TrayEndToEnd, AnOutsideReplaceRightAfterATrayClickIsInTheFileBesideTheSwitch) {
  Config four = three_profiles();
  four.profiles.push_back(make_profile("d", "外部 0", AuthChannel::Custom, "relay-key"));
  ASSERT_TRUE(save_config(four));
  start_program();
  ASSERT_TRUE(host_);

  // The replace lands 0 to 5 ms after the click: while the program writes Claude Code's settings
  // and saves, or just after. Either way the file ends with both.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delay_us(0, 5000);
  const auto profiles = home_ / ".vesk" / "profiles.toml";
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    const std::string id = round % 2 == 1 ? "a" : "c";
    const std::string name = "外部 " + std::to_string(round);
    // The menu's ids change at every rebuild: the click goes to the menu once it shows the last
    // round's edit, after which nothing rebuilds it until the click.
    const std::string last_name = "外部 " + std::to_string(round - 1);
    const auto shows_last = [&](const std::vector<testing::MenuRow>& r) {
      return std::any_of(r.begin(), r.end(), [&](const auto& row) { return row.label == last_name; });
    };
    ASSERT_TRUE(shows_last(wait_for_menu(shows_last)));
    const std::int32_t item = menu_id(id == "a" ? "Anthropic Key" : "MiniMax");
    ASSERT_GE(item, 0);
    host_->click(item);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));

    ASSERT_TRUE(rename_d_outside(name));
    const bool both = testing::wait_for_file(
        profiles,
        [&](const std::string& text) {
          auto stored = parse_profiles_toml(text);
          const Profile* d = stored ? find_profile(stored->profiles, "d") : nullptr;
          return stored && stored->active == id && d != nullptr && d->name == name;
        },
        20s);
    ASSERT_TRUE(both) << read_file(profiles) << "\n" << log_text();
  }
  EXPECT_NE(read_file(home_ / ".claude" / "settings.json").find(TOKEN_C), std::string::npos)
      << "Claude Code's settings hold the last profile clicked";
}

// Claude Code (or an editor) saving settings.json with a key of its own, made on what the file
// holds when it writes: it reads the file, adds its key and puts its version in place only while
// the file is still the one it read (compared at the rename), else reads again.
bool add_setting_outside(const std::filesystem::path& settings, const std::string& key) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::Identity version = fs::identity(settings);
    auto document = nlohmann::json::parse(read_file(settings), nullptr, false);
    if (document.is_discarded()) continue;
    document[key] = true;
    auto written = fs::atomic_write_over(settings, document.dump(2), version);
    if (!written) return false;
    if (written->replaced) return true;
  }
  return false;
}

TEST_F(TrayEndToEnd, AnOutsideSaveOfClaudeCodesSettingsRightAfterATrayClickKeepsItsKeyBesideTheSwitch) {
  start_program();
  ASSERT_TRUE(host_);
  const auto settings = home_ / ".claude" / "settings.json";
  // The save lands 0 to 15 ms after the click: while the program reads and writes the file, or
  // just after. Either way the file ends with the save's key and the profile clicked.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> delay_us(0, 15000);
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    const bool to_a = round % 2 == 1;
    host_->click(menu_id(to_a ? "Anthropic Key" : "MiniMax"));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    const std::string key = "outside-" + std::to_string(round);
    ASSERT_TRUE(add_setting_outside(settings, key));
    const bool both = testing::wait_for_file(
        settings,
        [&](const std::string& text) {
          auto document = nlohmann::json::parse(text, nullptr, false);
          if (document.is_discarded() || !document.contains(key)) return false;
          const auto& env = document["env"];
          return to_a ? env.value("ANTHROPIC_API_KEY", "") == KEY_A : env.value("ANTHROPIC_AUTH_TOKEN", "") == TOKEN_C;
        },
        20s);
    ASSERT_TRUE(both) << read_file(settings) << "\n" << log_text();
  }
  const auto document = nlohmann::json::parse(read_file(settings));
  for (int round = 1; round <= 20; ++round) EXPECT_TRUE(document.contains("outside-" + std::to_string(round))) << round;
  EXPECT_EQ(document["theme"], "dark");
}

// A script regenerates profiles.toml through a shell redirect, which truncates the file and then
// writes it in two parts half a second apart, while the tray's test of the profile in effect
// finishes: its result goes into the whole new version, and nothing of it is lost.
TEST_F(TrayEndToEnd, ATrayTestResultThatArrivesWhileAShellRedirectRewritesTheFileGoesIntoItsWholeVersion) {
  const auto profiles = home_ / ".vesk" / "profiles.toml";
  std::string text;
  std::size_t first = 0;
  // The provider answers the test's request once the script has begun to rewrite the file.
  testing::HttpServer provider;
  testing::Child script;
  std::once_flag once;
  provider->Post("/v1/messages", [&](const httplib::Request&, httplib::Response& res) {
    std::call_once(once, [&] {
      ASSERT_TRUE(start_redirect(script, profiles, text.substr(0, first), "sleep 0.5", text.substr(first)));
    });
    res.set_content(R"({"type":"message","id":"msg_1","content":[]})", "application/json");
  });
  provider->Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  provider.start();

  Config config = three_profiles();
  Profile relay = make_profile("d", "中转", AuthChannel::Custom, "relay-key-dddddddddddddddd");
  relay.base_url = provider.url();
  config.profiles.push_back(relay);
  config.active = "d";
  const Config regenerated = script_version(config);
  text = render_profiles_toml(regenerated);
  first = after_first_profile(text);
  ASSERT_TRUE(save_config(config));
  ASSERT_TRUE(write_claude_settings(relay));
  start_program();
  ASSERT_TRUE(host_);

  host_->click(menu_id("测试"));
  const bool stored = testing::wait_for_file(
      profiles,
      [](const std::string& s) {
        auto c = parse_profiles_toml(s);
        const Profile* d = c ? find_profile(c->profiles, "d") : nullptr;
        return d != nullptr && d->test_status.has_value();
      },
      30s);
  ASSERT_TRUE(stored) << read_file(profiles) << "\n" << log_text();
  ASSERT_EQ(script.wait(10s), std::optional<int>(0));
  auto on_disk = parse_profiles_toml(read_file(profiles));
  ASSERT_TRUE(on_disk);
  const Profile* d = find_profile(on_disk->profiles, "d");
  ASSERT_NE(d, nullptr);
  Config expected = regenerated;
  find_profile(expected.profiles, "d")->test_status = d->test_status;
  find_profile(expected.profiles, "d")->config_hash = d->config_hash;
  EXPECT_EQ(*on_disk, expected) << "the script's whole version, with the result in it";
  EXPECT_EQ(d->config_hash, std::optional<std::string>(compute_config_hash(relay)));
}

// A shell redirect that stalls with the file half written, longer than a click may wait, as
// `gpg -d` at its passphrase prompt or a download on a slow link does: a click in the stall is
// refused once its wait ran out, and nothing of it lands; a second click lands on the writer's
// whole version. The writer goes on when the test lets it (through a FIFO), after both clicks.
TEST_F(TrayEndToEnd, TwoClicksDuringAStalledShellRedirectLeaveItsWholeVersionWithTheSecondClickOnIt) {
  const auto profiles = home_ / ".vesk" / "profiles.toml";
  const Config regenerated = script_version(three_profiles());
  const std::string text = render_profiles_toml(regenerated);
  const std::size_t first = after_first_profile(text);
  start_program();
  ASSERT_TRUE(host_);
  const std::int32_t first_click = menu_id("Anthropic Key");
  const std::int32_t second_click = menu_id("MiniMax");
  ASSERT_GE(first_click, 0);
  ASSERT_GE(second_click, 0);

  testing::Child script;
  ASSERT_TRUE(start_held_redirect(script, profiles, text.substr(0, first), text.substr(first)));

  host_->click(first_click);
  ASSERT_TRUE(wait_for_log("ERROR tarn::ui: 保存配置失败: profiles.toml 正在被其他程序写入，等待超时，更改未保存"))
      << log_text();
  EXPECT_EQ(read_file(profiles), text.substr(0, first)) << "the writer's part, untouched";
  EXPECT_EQ(menu_id("MiniMax"), second_click) << "the menu the host holds stays as it was\n" << log_text();
  host_->click(second_click);
  let_go();
  ASSERT_EQ(script.wait(20s), std::optional<int>(0));
  Config expected = regenerated;
  expected.active = "c";
  ASSERT_TRUE(testing::wait_for_file(
      profiles, [&](const std::string& s) { return parse_profiles_toml(s) == expected; }, 20s))
      << read_file(profiles) << "\n"
      << log_text();
  const std::string settings = read_file(home_ / ".claude" / "settings.json");
  EXPECT_NE(settings.find(TOKEN_C), std::string::npos) << "Claude Code's settings hold the second click's profile";
  EXPECT_EQ(settings.find(KEY_A), std::string::npos) << "and nothing of the refused first click";
}

// An impatient user: a script rewrites profiles.toml through a shell redirect and stalls half way
// (the test lets it go on through a FIFO), and two profiles are clicked on the one menu the host
// shows. The first click waits for the writer; the second, sent meanwhile, is a click on the item
// the host showed, whatever the first one rebuilt: it lands last.
TEST_F(TrayEndToEnd, TwoClicksOnOneLayoutWhileAShellRedirectStallsBothLandOnItsWholeVersion) {
  const auto profiles = home_ / ".vesk" / "profiles.toml";
  const Config regenerated = script_version(three_profiles());
  const std::string text = render_profiles_toml(regenerated);
  const std::size_t first = after_first_profile(text);
  start_program();
  ASSERT_TRUE(host_);
  const std::int32_t first_click = menu_id("智谱 GLM");
  const std::int32_t second_click = menu_id("MiniMax");
  ASSERT_GE(first_click, 0);
  ASSERT_GE(second_click, 0);

  testing::Child script;
  ASSERT_TRUE(start_held_redirect(script, profiles, text.substr(0, first), text.substr(first)));
  host_->click(first_click);
  host_->click(second_click);
  let_go();
  ASSERT_EQ(script.wait(20s), std::optional<int>(0));

  Config expected = regenerated;
  expected.active = "c";
  ASSERT_TRUE(testing::wait_for_file(
      profiles, [&](const std::string& s) { return parse_profiles_toml(s) == expected; }, 20s))
      << read_file(profiles) << "\n"
      << log_text();
  EXPECT_NE(read_file(home_ / ".claude" / "settings.json").find(TOKEN_C), std::string::npos);
  // The first click either went in before the second or was refused for the writer, in words.
  const std::string log = log_text();
  EXPECT_TRUE(testing::occurrences(log, "写入 Claude 配置: 智谱 GLM 新名") + testing::occurrences(log, "等待超时") >= 1)
      << log;
  EXPECT_EQ(log.find("未执行任何操作"), std::string::npos) << log;
}

// The host read the menu, then an outside edit of profiles.toml rebuilt it: a click on what the
// host shows is a click on that item.
TEST_F(TrayEndToEnd, AClickOnTheMenuReadBeforeAnOutsideEditRebuiltItSwitchesToItsProfile) {
  start_program();
  ASSERT_TRUE(host_);
  const std::int32_t shown = menu_id("MiniMax");
  ASSERT_GE(shown, 0);
  Config edited = three_profiles();
  std::swap(edited.profiles[0], edited.profiles[2]);
  edited.profiles[1].name = "智谱 GLM 改名";
  ASSERT_TRUE(save_config(edited));
  mark_edited(home_ / ".vesk" / "profiles.toml");
  open_menu();
  ASSERT_EQ(wait_for_menu([](const auto& r) { return r[1].label == "智谱 GLM 改名"; })[1].label, "智谱 GLM 改名");

  host_->click(shown);
  const auto profiles = home_ / ".vesk" / "profiles.toml";
  edited.active = "c";
  ASSERT_TRUE(testing::wait_for_file(
      profiles, [&](const std::string& s) { return parse_profiles_toml(s) == edited; }, 20s))
      << read_file(profiles) << "\n"
      << log_text();
  EXPECT_NE(read_file(home_ / ".claude" / "settings.json").find(TOKEN_C), std::string::npos);
}

// A first start opens the management window at once; the tray host that reads the menu right
// after the registration gets the whole menu, not an empty one.
TEST_F(TrayEndToEnd, AFirstStartServesTheWholeMenuFromItsRegistration) {
  std::filesystem::remove(home_ / ".vesk" / "profiles.toml");
  watcher_ = std::make_unique<testing::FakeWatcher>();
  spawn_program();
  const auto service = watcher_->next_registration();
  ASSERT_TRUE(service) << log_text();
  testing::FakeHost host(*service);
  std::vector<std::string> labels;
  for (const auto& row : testing::rows(host.layout().second)) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"", "配置...", "测试", "", "关于vesk", "退出"}));
}

// Where the kernel gives no lease (a library preloaded into the program refuses it, as the kernel
// does for another user's file), a writer that opened profiles.toml before a click and appends
// after it (`{ sleep 0.3; cat part; } >> profiles.toml`) is seen in the processes' open files: the
// click waits for it, and the append and the switch both end in the file.
TEST_F(TrayEndToEnd, WithoutALeaseAWriterThatOpenedTheFileBeforeAClickHasItsAppendKept) {
  const std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  testing::EnvGuard preload{{"LD_PRELOAD", "ASAN_OPTIONS"}};
  ::setenv("LD_PRELOAD", VESK_REFUSE_LEASES, 1);
  // The sanitizers' runtime comes after the preloaded library then, which it allows when told.
  ::setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
  start_program();
  ASSERT_TRUE(host_);
  ::unsetenv("LD_PRELOAD");

  const auto profiles = home_ / ".vesk" / "profiles.toml";
  const Profile added = make_profile("d", "脚本添加", AuthChannel::Custom, "relay-key-dddddddd");
  const std::string appended = "\n" + render_profiles_toml(Config{{added}, std::nullopt});
  const auto go_on = tmp_dir() / "go-on";
  ASSERT_EQ(::mkfifo(go_on.c_str(), 0600), 0);
  testing::Child script;
  std::vector<std::string> argv = {
      "/bin/sh",        "-c", R"({ read -r _ < "$2"; printf '%s' "$1"; } >> "$3")", "sh", appended, go_on.string(),
      profiles.string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  ASSERT_EQ(::posix_spawn(&script.pid, "/bin/sh", nullptr, nullptr, args.data(), environ), 0);
  const fs::FileIdentity version = *fs::identity(profiles);
  ASSERT_TRUE(testing::eventually([&] { return fs::open_writers(version).found; }, 20s))
      << "the writer opened the file";

  host_->click(menu_id("MiniMax"));
  // The writer's own pause before it writes.
  std::this_thread::sleep_for(300ms);
  write_file(go_on, "\n");
  ASSERT_EQ(script.wait(20s), std::optional<int>(0));

  Config expected = three_profiles();
  expected.profiles.push_back(added);
  expected.active = "c";
  ASSERT_TRUE(testing::wait_for_file(
      profiles, [&](const std::string& s) { return parse_profiles_toml(s) == expected; }, 20s))
      << read_file(profiles) << "\n"
      << log_text();
  EXPECT_EQ(log_count("无法取得 profiles.toml 的读租约（当前用户不是该文件的所有者: Permission denied），改由 /proc "
                      "中各进程打开的文件判断其他程序是否已写完"),
            1u)
      << log_text();
}

// Claude Code's settings are written before profiles.toml is saved. A program that opens
// profiles.toml for writing in between (here while the switch waits for a writer of
// settings.json) and holds it past the wait refuses the save: the log says that Claude Code uses
// the profile now and that profiles.toml keeps the other program's version, never that nothing
// changed.
TEST_F(TrayEndToEnd, ASaveRefusedAfterClaudeCodesSettingsWereWrittenSaysThatClaudeCodeSwitched) {
  start_program();
  ASSERT_TRUE(host_);
  const auto settings = home_ / ".claude" / "settings.json";
  const std::string whole_settings = read_file(settings);
  testing::Child settings_writer;
  ASSERT_TRUE(start_held_redirect(settings_writer, settings, whole_settings.substr(0, 10), whole_settings.substr(10)));

  host_->click(menu_id("Anthropic Key"));
  ASSERT_TRUE(wait_for_log("写入 Claude 配置: Anthropic Key")) << log_text();
  const auto profiles = home_ / ".vesk" / "profiles.toml";
  const std::string before = read_file(profiles);
  const int holder = ::open(profiles.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(holder, 0);
  let_go();
  ASSERT_EQ(settings_writer.wait(20s), std::optional<int>(0));
  const bool refused = wait_for_log(
      "ERROR tarn::ui: 保存配置失败: profiles.toml 正在被其他程序写入，等待超时：Claude Code 已改用档案「Anthropic "
      "Key」，profiles.toml 保留了其他程序的版本，未记录这次切换");
  ::close(holder);
  ASSERT_TRUE(refused) << log_text();
  EXPECT_EQ(log_text().find("更改未保存"), std::string::npos) << "nothing says that nothing changed";
  EXPECT_NE(read_file(settings).find(KEY_A), std::string::npos) << "Claude Code's settings hold the profile";
  EXPECT_NE(read_file(settings).find("\"theme\": \"dark\""), std::string::npos) << "and the writer's version";
  EXPECT_EQ(read_file(profiles), before) << "profiles.toml as the other program holds it";
}

TEST_F(TrayEndToEnd, WithoutATrayItWarnsAndRegistersOnceOneAppears) {
  spawn_program();
  ASSERT_TRUE(
      wait_for_log(" WARN tarn::platform::macos: 未找到系统托盘（StatusNotifierWatcher），托盘出现后图标会自动显示"))
      << log_text();
  watcher_ = std::make_unique<testing::FakeWatcher>();
  auto service = watcher_->next_registration();
  ASSERT_TRUE(service) << "no registration once the tray appeared\n" << log_text();
  testing::FakeHost host(*service);
  EXPECT_EQ(testing::rows(host.layout().second).size(), 9u) << "the menu is served";
}

// Every file under HOME but the log, with its bytes and modification time.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files_but_the_log(
    const std::filesystem::path& home) {
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
    if (!e.is_regular_file() || e.path().filename() == "vesk.log") continue;
    out[e.path().string()] = {read_file(e.path()), e.last_write_time()};
  }
  return out;
}

TEST_F(TrayEndToEnd, ASecondStartExitsAndTheFirstKeepsSwitching) {
  // Start-up without the onboarding flag: the first start writes ~/.claude.json, a second one
  // must not get that far.
  start_program();
  ASSERT_TRUE(host_);
  const auto before = files_but_the_log(home_.path());
  ASSERT_TRUE(before.count((home_ / ".claude.json").string())) << "the first start set the onboarding flag";

  testing::Child second;
  spawn_program(second);
  const auto status = second.wait(30s);
  ASSERT_TRUE(status) << "the second start did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(files_but_the_log(home_.path()), before) << "no file's bytes or time changed";
  const std::string log = log_text();
  EXPECT_NE(log.find(" INFO vesk: vesk 已在运行，本次启动退出\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("配置目录:"), log.rfind("配置目录:")) << "the second start stopped before its configuration";

  // The first still switches from the tray.
  host_->click(menu()[0].id);
  auto rows = wait_for_menu([](const auto& r) { return r[0].toggle_state == 1; });
  EXPECT_EQ(rows[0].toggle_state, 1);
  EXPECT_NE(read_file(home_ / ".claude" / "settings.json").find(KEY_A), std::string::npos);

  // Killed, the first leaves no lock behind: the next start runs.
  ASSERT_TRUE(program_.kill());
  host_.reset();
  watcher_.reset();
  start_program();
  EXPECT_TRUE(host_) << "a start after a killed one registers its status item";
}

// The window's background in each appearance (the palettes of the management window).
constexpr std::uint32_t LIGHT_WINDOW_BACKGROUND = 0xECECEC;
constexpr std::uint32_t DARK_WINDOW_BACKGROUND = 0x1C1C1E;

class WindowFromTray : public TrayEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowFromTray, ConfigItemOpensTheWindowInTheDesktopsAppearance) {
  const bool dark = GetParam();
  testing::FakePortal portal(dark ? 1 : 0);
  start_program();
  ASSERT_TRUE(host_);
  auto rows = menu();
  host_->click(rows[4].id);  // "配置..."
  ASSERT_TRUE(wait_for_log("完整字体加载完成")) << log_text();
  EXPECT_EQ(log_text().find("创建配置窗口失败"), std::string::npos);
  // The window on the screen, painted in the desktop's appearance.
  const std::uint32_t background = dark ? DARK_WINDOW_BACKGROUND : LIGHT_WINDOW_BACKGROUND;
  std::optional<std::uint32_t> seen;
  EXPECT_TRUE(testing::eventually(
      [&] {
        const auto windows = testing::windows_titled(ui::MANAGE_WINDOW_TITLE);
        seen = windows.size() == 1 ? testing::colour_at(windows[0], 3, 3) : std::nullopt;
        return seen == background;
      },
      20s))
      << std::hex << "background " << seen.value_or(0) << ", expected " << background;
  screenshot(dark ? "tray_window_dark.png" : "tray_window_light.png");

  // A second request only brings the window to the front. An outside edit of profiles.toml after
  // it is taken in after it (the loop's turn handles the click first): once its line is in the
  // log, the request has been handled.
  host_->click(rows[4].id);
  ASSERT_TRUE(save_config(three_profiles()));
  mark_edited(home_ / ".vesk" / "profiles.toml");
  open_menu();
  ASSERT_TRUE(wait_for_log("检测到 profiles.toml 变化，重新加载配置")) << log_text();
  EXPECT_EQ(testing::windows_titled(ui::MANAGE_WINDOW_TITLE).size(), 1u) << "one window only";
  EXPECT_EQ(log_count("后台加载完整字体"), 1u) << "no second font thread";
}

INSTANTIATE_TEST_SUITE_P(Appearance, WindowFromTray, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace vesk
