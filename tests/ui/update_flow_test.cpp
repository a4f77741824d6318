// The update flows on a worker thread while the main thread serves the main queue through the
// real event loop: the update operations are replaced, the alerts recorded and the questions
// answered by script. Each scenario checks the log lines, the alerts and the two flags.
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/updater.h"
#include "core/version.h"
#include "platform/alert.h"
#include "platform/event_loop.h"
#include "platform/main_queue.h"
#include "platform/main_thread.h"
#include "support/desktop.h"
#include "support/temp_home.h"
#include "ui/update_flow.h"

namespace vesk {
namespace {

using platform::AlertStyle;

// The first button means yes. Any other code, including the next button, is treated as no by the
// flows tested below.
constexpr int YES = platform::ALERT_FIRST_BUTTON_RETURN;
constexpr int NO = platform::ALERT_FIRST_BUTTON_RETURN + 1;
// The question's work item ends without an answer.
constexpr int DROP = -1;

// Everything an alert was asked to show, compared as a whole through the defaulted equality.
struct Shown {
  std::string title;
  std::string message;
  AlertStyle style;
  std::vector<std::string> buttons;
  bool operator==(const Shown&) const = default;
};

// The style is printed as its integer value.
void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{" << s.title << " | " << s.message << " | " << static_cast<int>(s.style) << " |";
  for (const auto& b : s.buttons) *os << " " << b;
  *os << "}";
}

// Records every alert; questions take the next scripted answer.
struct ScriptedPresenter : platform::AlertPresenter {
  std::vector<Shown> shown;
  std::deque<int> answers;
  bool on_main = true;
  int present(const platform::AlertRequest& r) override {
    // Latches false once any alert arrives off the main thread.
    on_main = on_main && platform::is_main_thread();
    shown.push_back({r.title, r.message, r.style, r.buttons});
    // An alert without buttons is a plain message. It is answered YES and uses up no scripted
    // answer.
    if (r.buttons.empty()) return YES;
    // An empty script answers NO. For example, a scenario with answers {YES} declines any second
    // question.
    const int answer = answers.empty() ? NO : answers.front();
    if (!answers.empty()) answers.pop_front();
    // The DROP scenarios expect the scheduling error line, followed by the same line as a declined
    // question.
    if (answer == DROP) throw std::runtime_error("the alert went away");
    return answer;
  }
};

// The first pair is the macOS image entry, whose sha256 the image-store test replaces.
VersionInfo newer(std::string version = "0.4.0") {
  return VersionInfo{
      std::move(version), {"https://example.invalid/vesk.dmg", "ab"}, {"https://example.invalid/w", "cd"}};
}

// A successful check that found no newer version.
Result<std::optional<VersionInfo>> no_newer() { return std::optional<VersionInfo>{}; }

// What the operations answer and what they saw.
struct FakeOps {
  // By default the check finds nothing and the download succeeds at a fixed path. The install
  // fails, so a handed-over install must be asked for explicitly.
  Result<std::optional<VersionInfo>> check = no_newer();
  Result<std::filesystem::path> download = std::filesystem::path("/tmp/vesk_update_0.4.0.dmg");
  Result<void> install = fail("挂载 DMG 失败: hdiutil: not found");
  std::vector<std::string> downloaded;
  std::vector<std::string> installed;
  std::vector<std::string> discarded;
  // Jobs are kept here instead of run, and run_check runs them later.
  std::vector<std::move_only_function<void()>> spawned;
  bool spawn_fails = false;  // no thread can start

  // Each lambda captures this and returns a copy of the current result. The FakeOps must therefore
  // outlive the operations, and results changed between runs take effect.
  UpdateOperations ops() {
    UpdateOperations o;
    o.check_update = [this] { return check; };
    o.download_update = [this](const VersionInfo& info) {
      downloaded.push_back(info.version);
      return download;
    };
    o.install_update = [this](const std::filesystem::path& image) {
      installed.push_back(image.string());
      return install;
    };
    o.discard_update_image = [this](const std::filesystem::path& image) { discarded.push_back(image.string()); };
    // Kept for later, so that the check thread's lines all come before the download's.
    o.spawn = [this](ThreadBody job) -> Result<void> {
      if (spawn_fails) return fail("Resource temporarily unavailable");
      spawned.push_back(std::move(job));
      return {};
    };
    return o;
  }
};

// "LEVEL message" of the flows' own lines (the alerts' own DEBUG lines left out).
std::vector<std::string> flow_lines(const testing::LogCapture& log) {
  // Reads fixed columns: a five-wide level field from column 28, trimmed of leading spaces, and
  // the text from column 34. For example, a level field of " INFO" with the text
  // "tarn::platform::macos: 开始检查更新" becomes "INFO 开始检查更新".
  std::vector<std::string> out;
  const std::string target = "tarn::platform::macos: ";
  for (const auto& line : log.lines()) {
    std::string level = line.substr(28, 5);
    level.erase(0, level.find_first_not_of(' '));
    std::string rest = line.substr(34);
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();
    // Lines from any other target are skipped; the target prefix is then cut off.
    if (rest.rfind(target, 0) != 0) continue;
    rest.erase(0, target.size());
    // The alert's own debug lines are dropped, so the scenarios list only the flow's lines.
    if (rest.rfind("弹框已显示", 0) == 0) continue;
    out.push_back(level + " " + rest);
  }
  return out;
}

class UpdateFlowTest : public ::testing::Test {
 protected:
  // The scripted presenter is installed for every alert in the process. TearDown removes it so
  // that other tests do not see it.
  void SetUp() override {
    loop_ = testing::test_event_loop();
    ASSERT_NE(loop_, nullptr);
    presenter_ = std::make_shared<ScriptedPresenter>();
    platform::set_alert_presenter(presenter_);
  }
  void TearDown() override { platform::set_alert_presenter(nullptr); }

  // Runs the body on a worker thread while the loop serves the main queue; returns once the
  // body has ended and everything it posted has run.
  void run_on_worker(std::function<void()> body) {
    // The worker starts only once the loop has resumed, so the main queue is already being served
    // when the body posts to it. Done is set by a task posted after the body returned, so it runs
    // after the body's earlier posts, and the next about-to-wait then exits the loop.
    testing::ScriptedHandler h;
    bool done = false;
    std::thread worker;
    h.on_resumed = [&](platform::EventLoop&) {
      worker = std::thread([&] {
        body();
        platform::main_queue::post([&] { done = true; });
      });
    };
    h.on_about_to_wait = [&](platform::EventLoop& l) {
      if (done) l.exit();
    };
    loop_->run(h);
    // Safe to join here: the loop only exits after done was posted, which the worker does as its
    // last step.
    worker.join();
  }

  // The check thread, then each download it started on a thread of its own, in turn.
  void run_check(FakeOps& fake) {
    // The operations point back into fake, which is where spawned jobs and recorded calls
    // accumulate.
    const UpdateOperations ops = fake.ops();
    run_on_worker([&] { check_update_flow(ops); });
    // Each kept job runs in a loop pass of its own, in the order it was spawned. A job that spawns
    // another is also run before this returns.
    while (!fake.spawned.empty()) {
      auto job = std::move(fake.spawned.front());
      fake.spawned.erase(fake.spawned.begin());
      run_on_worker([&] { job(); });
    }
  }

  testing::TempHome home_;
  platform::EventLoop* loop_ = nullptr;
  std::shared_ptr<ScriptedPresenter> presenter_;
};

// The expected text holds 0.3.16 as the current version, so these alerts match only while
// CURRENT_VERSION is 0.3.16.
const Shown DOWNLOAD_QUESTION{"发现新版本",
                              "当前版本: 0.3.16\n最新版本: 0.4.0\n\n是否立即下载新版本?",
                              AlertStyle::Informational,
                              {"下载", "取消"}};
const Shown INSTALL_QUESTION{"确认安装更新",
                             "新版本已下载完成\n安装过程中应用将重启\n\n是否立即安装?",
                             AlertStyle::Informational,
                             {"立即安装", "稍后安装"}};

// The defaults repeat those of FakeOps, so a scenario sets only what it changes.
struct Scenario {
  const char* name;
  Result<std::optional<VersionInfo>> check;
  std::vector<int> answers = {};
  Result<std::filesystem::path> download = std::filesystem::path("/tmp/vesk_update_0.4.0.dmg");
  Result<void> install = fail("挂载 DMG 失败: hdiutil: not found");
  bool download_running = false;
  bool spawn_fails = false;
  std::vector<std::string> lines = {};
  std::vector<Shown> alerts = {};
  std::vector<std::string> downloads = {};
  std::vector<std::string> installs = {};
  std::vector<std::string> discards = {};  // images removed because they were not installed
  bool download_running_after = false;
};

TEST_F(UpdateFlowTest, CheckFlowScenarios) {
  // These are the lines every check that finds 0.4.0 starts with. Started adds the confirmation
  // and the background start, and downloaded adds the completion line.
  const std::vector<std::string> found{"INFO 开始检查更新", "INFO 发现新版本: 0.4.0"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> started =
      with(found, {"INFO 用户确认下载新版本", "INFO 下载已在后台进行中...", "INFO 开始后台下载更新: v0.4.0"});
  const std::vector<std::string> downloaded = with(started, {"INFO 下载完成: /tmp/vesk_update_0.4.0.dmg"});
  // Discards show the image is removed when the install is postponed or fails, but not when the
  // install hands over.
  const std::vector<Scenario> scenarios{
      {.name = "up to date",
       .check = no_newer(),
       .lines = {"INFO 开始检查更新"},
       .alerts = {{"已是最新版本", "当前版本 0.3.16 已是最新", AlertStyle::Informational, {}}}},
      {.name = "check error",
       .check = fail("网络请求失败: Could not resolve host"),
       .lines = {"INFO 开始检查更新", "WARN 检查更新失败: 网络请求失败: Could not resolve host"},
       .alerts = {{"检查更新失败", "网络请求失败: Could not resolve host", AlertStyle::Warning, {}}}},
      {.name = "newer and declined",
       .check = std::optional<VersionInfo>(newer()),
       .answers = {NO},
       .lines = with(found, {"INFO 用户取消下载"}),
       .alerts = {DOWNLOAD_QUESTION}},
      {.name = "accepted and the download fails",
       .check = std::optional<VersionInfo>(newer()),
       .answers = {YES},
       .download = fail("下载失败: HTTP 404"),
       .lines = with(started, {"ERROR 下载失败: 下载失败: HTTP 404"}),
       .alerts = {DOWNLOAD_QUESTION, {"下载失败", "下载失败: HTTP 404", AlertStyle::Warning, {}}},
       .downloads = {"0.4.0"}},
      {.name = "downloaded and installed later",
       .check = std::optional<VersionInfo>(newer()),
       .answers = {YES, NO},
       .lines = with(downloaded, {"INFO 用户选择稍后安装"}),
       .alerts = {DOWNLOAD_QUESTION, INSTALL_QUESTION},
       .downloads = {"0.4.0"},
       .discards = {"/tmp/vesk_update_0.4.0.dmg"}},
      {.name = "the install fails",
       .check = std::optional<VersionInfo>(newer()),
       .answers = {YES, YES},
       .lines = with(downloaded, {"ERROR 安装失败: 挂载 DMG 失败: hdiutil: not found"}),
       .alerts = {DOWNLOAD_QUESTION,
                  INSTALL_QUESTION,
                  {"安装失败", "挂载 DMG 失败: hdiutil: not found", AlertStyle::Warning, {}}},
       .downloads = {"0.4.0"},
       .installs = {"/tmp/vesk_update_0.4.0.dmg"},
       .discards = {"/tmp/vesk_update_0.4.0.dmg"}},
      {.name = "the install hands over",
       .check = std::optional<VersionInfo>(newer()),
       .answers = {YES, YES},
       .install = {},
       .lines = downloaded,
       .alerts = {DOWNLOAD_QUESTION, INSTALL_QUESTION},
       .downloads = {"0.4.0"},
       .installs = {"/tmp/vesk_update_0.4.0.dmg"}},
      {.name = "the download thread cannot start",
       .check = std::optional<VersionInfo>(newer()),
       .answers = {YES},
       .spawn_fails = true,
       .lines = with(found, {"INFO 用户确认下载新版本", "ERROR 无法启动下载线程: Resource temporarily unavailable"}),
       .alerts = {DOWNLOAD_QUESTION},
       .download_running_after = false},
      {.name = "a download already running",
       .check = std::optional<VersionInfo>(newer()),
       .answers = {YES},
       .download_running = true,
       .lines = with(found, {"INFO 用户确认下载新版本", "DEBUG 下载已在进行中，忽略重复请求"}),
       .alerts = {DOWNLOAD_QUESTION},
       .download_running_after = true},
      {.name = "a dropped download question",
       .check = std::optional<VersionInfo>(newer()),
       .answers = {DROP},
       .lines = with(found, {"ERROR 主线程同步调度失败，应用状态异常", "INFO 用户取消下载"}),
       .alerts = {DOWNLOAD_QUESTION}},
      {.name = "a dropped install question",
       .check = std::optional<VersionInfo>(newer()),
       .answers = {YES, DROP},
       .lines = with(downloaded, {"ERROR 主线程同步调度失败，应用状态异常", "INFO 用户选择稍后安装"}),
       .alerts = {DOWNLOAD_QUESTION, INSTALL_QUESTION},
       .downloads = {"0.4.0"},
       .discards = {"/tmp/vesk_update_0.4.0.dmg"}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    presenter_->shown.clear();
    presenter_->answers.assign(s.answers.begin(), s.answers.end());
    FakeOps fake;
    fake.check = s.check;
    fake.download = s.download;
    fake.install = s.install;
    fake.spawn_fails = s.spawn_fails;
    // The download flag is set per scenario. The "already running" case uses it to make the flow
    // skip its download.
    DOWNLOAD_IN_PROGRESS.store(s.download_running);
    CHECK_IN_PROGRESS.store(true);  // as the event loop sets it
    testing::LogCapture log("debug");
    run_check(fake);
    EXPECT_EQ(flow_lines(log), s.lines);
    EXPECT_EQ(presenter_->shown, s.alerts);
    EXPECT_TRUE(presenter_->on_main) << "every alert is shown on the main thread";
    EXPECT_EQ(fake.downloaded, s.downloads);
    EXPECT_EQ(fake.installed, s.installs);
    EXPECT_EQ(fake.discarded, s.discards);
    // The check flag is cleared on every path, including declines, errors and a dropped question.
    EXPECT_FALSE(CHECK_IN_PROGRESS.load());
    EXPECT_EQ(DOWNLOAD_IN_PROGRESS.load(), s.download_running_after);
  }
}

TEST_F(UpdateFlowTest, ACheckThreadWhoseBodyThrowsLogsTheCrashOnceAndClearsItsFlag) {
  FakeOps fake;
  UpdateOperations ops = fake.ops();
  // A check whose body throws instead of returning a result.
  ops.check_update = []() -> Result<std::optional<VersionInfo>> { throw std::runtime_error("清单解析崩溃"); };
  CHECK_IN_PROGRESS.store(true);  // as the event loop sets it
  testing::LogCapture log;
  // Runs on a real detached thread, not through run_on_worker, because the throw ends the body and
  // nothing would be posted.
  ASSERT_TRUE(spawn_detached([ops] { check_update_flow(ops); }));
  ASSERT_TRUE(log.wait_for("程序崩溃", std::chrono::seconds(20)));
  // Exactly one crash line, with no alert shown.
  EXPECT_EQ(log.count("ERROR vesk: 程序崩溃: 清单解析崩溃 at <unknown>:0:0"), 1u);
  EXPECT_FALSE(CHECK_IN_PROGRESS.load()) << "the next check may start";
  EXPECT_TRUE(presenter_->shown.empty());
}

TEST_F(UpdateFlowTest, TheManifestsVersionIsShownAsItCame) {
  presenter_->answers = {NO};
  FakeOps fake;
  // The version keeps its leading "v" and suffix, both in the question and in the log.
  fake.check = std::optional<VersionInfo>(newer("v1.0.0-beta"));
  testing::LogCapture log("debug");
  run_check(fake);
  ASSERT_EQ(presenter_->shown.size(), 1u);
  EXPECT_EQ(presenter_->shown[0].message, "当前版本: 0.3.16\n最新版本: v1.0.0-beta\n\n是否立即下载新版本?");
  EXPECT_TRUE(log.contains("发现新版本: v1.0.0-beta"));
}

TEST_F(UpdateFlowTest, AFailedCheckLeavesTheWayOpenForTheNext) {
  FakeOps fake;
  fake.check = fail("解析版本信息失败: trailing text");
  CHECK_IN_PROGRESS.store(true);
  run_check(fake);
  // exchange(true) checks that the flag was cleared and claims it again, as the event loop would
  // before the second check.
  EXPECT_FALSE(CHECK_IN_PROGRESS.exchange(true)) << "a second check may start at once";
  fake.check = no_newer();
  run_check(fake);
  ASSERT_EQ(presenter_->shown.size(), 2u);
  EXPECT_EQ(presenter_->shown[1].title, "已是最新版本");
}

TEST_F(UpdateFlowTest, TheWindowsDownloadHasItsOwnLinesAndNoGuard) {
  struct WindowScenario {
    const char* name;
    std::vector<int> answers;
    Result<std::filesystem::path> download;
    Result<void> install;
    std::vector<std::string> lines;
    std::vector<std::string> titles;
  };
  const std::vector<WindowScenario> scenarios{
      {"download fails",
       {},
       fail("读取下载数据失败: body too large"),
       {},
       {"INFO 开始下载更新: v0.4.0", "ERROR 下载失败: 读取下载数据失败: body too large"},
       {"下载失败"}},
      {"install later",
       {NO},
       std::filesystem::path("/tmp/a.dmg"),
       {},
       {"INFO 开始下载更新: v0.4.0", "INFO 下载完成: /tmp/a.dmg", "INFO 用户选择稍后安装"},
       {"确认安装更新"}},
      {"install fails",
       {YES},
       std::filesystem::path("/tmp/a.dmg"),
       fail("无法确定当前 .app 路径"),
       {"INFO 开始下载更新: v0.4.0", "INFO 下载完成: /tmp/a.dmg", "ERROR 安装失败: 无法确定当前 .app 路径"},
       {"确认安装更新", "安装失败"}},
  };
  // Each scenario runs with the background flag both clear and set. The window's download must
  // behave the same in both cases.
  for (const bool running : {false, true}) {
    for (const auto& s : scenarios) {
      SCOPED_TRACE(std::string(s.name) + (running ? ", background download running" : ""));
      presenter_->shown.clear();
      presenter_->answers.assign(s.answers.begin(), s.answers.end());
      FakeOps fake;
      fake.download = s.download;
      fake.install = s.install;
      DOWNLOAD_IN_PROGRESS.store(running);
      testing::LogCapture log("debug");
      const UpdateOperations ops = fake.ops();
      run_on_worker([&] { ui::download_and_install_from_window(newer(), ops); });
      EXPECT_EQ(flow_lines(log), s.lines);
      std::vector<std::string> titles;
      for (const auto& a : presenter_->shown) titles.push_back(a.title);
      EXPECT_EQ(titles, s.titles);
      // The download runs even while a background download is marked as running.
      EXPECT_EQ(fake.downloaded, std::vector<std::string>{"0.4.0"}) << "the download is never prevented";
      EXPECT_EQ(DOWNLOAD_IN_PROGRESS.load(), running) << "neither read nor written";
    }
  }
}

// The real image store and installer under a private temporary directory, on a PATH without the
// disk-image tool, so that the install stops at its first step as it does on this system.
TEST_F(UpdateFlowTest, AnImageThatIsNotInstalledLeavesNoDirectoryBehind) {
  // TMPDIR and PATH are guarded, then pointed at the private directories.
  testing::EnvGuard env{{"TMPDIR", "PATH"}};
  const auto tmp = home_ / "tmp";
  const auto no_tools = home_ / "no-tools";
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(no_tools);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("PATH", no_tools.c_str(), 1);
  const std::string body = "image bytes";
  VersionInfo info = newer();
  // The announced hash is the hash of the body, so the stored bytes match what the version info
  // claims.
  info.macos.sha256 = sha256_hex(body);

  struct Stop {
    const char* name;
    int answer;
    std::vector<std::string> titles;
  };
  for (const Stop& stop :
       {Stop{"the install stops", YES, {"确认安装更新", "安装失败"}}, Stop{"installed later", NO, {"确认安装更新"}}}) {
    SCOPED_TRACE(stop.name);
    presenter_->shown.clear();
    presenter_->answers = {stop.answer};
    // The real system operations are used with only the download replaced, which records where the
    // image was stored.
    UpdateOperations ops = system_update_operations();
    std::optional<std::filesystem::path> stored;
    ops.download_update = [&](const VersionInfo& i) {
      auto path = store_update_image(i, body);
      if (path) stored = *path;
      return path;
    };
    run_on_worker([&] { ui::download_and_install_from_window(info, ops); });
    ASSERT_TRUE(stored) << "the image was stored first";
    std::vector<std::string> titles;
    for (const auto& a : presenter_->shown) titles.push_back(a.title);
    EXPECT_EQ(titles, stop.titles);
    // On both paths the stored image and its directory must be gone, leaving tmp empty.
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "left behind: " << stored->parent_path();
  }
}

TEST_F(UpdateFlowTest, QuestionsOffTheMainThreadAnswerNoAndShowNothing) {
  // Starting at true means a false result proves both questions returned a no.
  bool download = true;
  bool install = true;
  std::thread([&] {
    download = ask_download_confirmation(CURRENT_VERSION, "0.4.0");
    install = ask_install_confirmation();
  }).join();
  EXPECT_FALSE(download);
  EXPECT_FALSE(install);
  EXPECT_TRUE(presenter_->shown.empty());
}

TEST_F(UpdateFlowTest, OnTheMainThreadOnlyTheFirstButtonIsYes) {
  // The third answer is a button code beyond NO.
  presenter_->answers = {YES, NO, NO + 1};
  EXPECT_TRUE(ask_download_confirmation("0.3.16", "0.4.0"));
  EXPECT_FALSE(ask_install_confirmation());
  EXPECT_FALSE(ask_install_confirmation()) << "closing the alert any other way is a no";
}

// The flag is set beforehand as a caller would set it. It must be clear after both a failed and a
// completed download whose install was declined.
TEST_F(UpdateFlowTest, ABackgroundDownloadClearsItsFlagOnEveryPath) {
  for (const bool fails : {true, false}) {
    presenter_->answers = {NO};
    FakeOps fake;
    if (fails) fake.download = fail("下载失败: timeout");
    DOWNLOAD_IN_PROGRESS.store(true);
    const UpdateOperations ops = fake.ops();
    run_on_worker([&] { background_download_and_install(newer(), ops); });
    EXPECT_FALSE(DOWNLOAD_IN_PROGRESS.load());
  }
}

}  // namespace
}  // namespace vesk
