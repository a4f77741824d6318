/*
 * Checks the alert, window-activation and URL helpers without a real window. A RecordingPresenter,
 * installed through set_alert_presenter, stands in for the alert UI and records each request
 * together with the log size at that moment, while LogCapture collects the log lines. The alert
 * tests cover the main-thread rule, the default and OK buttons, and response codes. The URL tests
 * run is_valid_absolute_url against a table, then run open_url against a fake xdg-open placed
 * first on PATH, which writes its argument count and arguments into a FIFO that the fixture reads.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/alert.h"
#include "support/temp_home.h"

namespace vesk::platform {
namespace {

using vesk::testing::LogCapture;
using vesk::testing::TempHome;

// Records every alert and answers from a script (the first button when the script is empty).
struct RecordingPresenter : AlertPresenter {
  std::vector<AlertRequest> shown;
  std::vector<int> answers;
  // Number of log lines at the moment of each present call; the tests compare it with the final
  // log to show that a line is written only after the alert is dismissed.
  std::vector<std::size_t> log_lines_when_shown;
  const LogCapture* logs = nullptr;

  int present(const AlertRequest& request) override {
    shown.push_back(request);
    if (logs != nullptr) log_lines_when_shown.push_back(logs->lines().size());
    // An exhausted script answers the first button, which the tests below expect to be 1000.
    if (answers.empty()) return ALERT_FIRST_BUTTON_RETURN;
    const int a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

class AlertRules : public ::testing::Test {
 protected:
  void SetUp() override {
    presenter_->logs = &logs_;
    set_alert_presenter(presenter_);
  }
  // Clears the global presenter, which points at this fixture's logs_ and must not be reached once
  // the fixture is destroyed.
  void TearDown() override { set_alert_presenter(nullptr); }

  LogCapture logs_;
  std::shared_ptr<RecordingPresenter> presenter_ = std::make_shared<RecordingPresenter>();
};

TEST_F(AlertRules, OffTheMainThreadANoticeWarnsOnceAndShowsNothing) {
  // Starts at 7, so the final check proves that run_alert really returned nullopt rather than
  // leaving the value untouched.
  std::optional<int> answer = 7;
  std::thread([&] {
    show_alert("检查更新失败", "网络错误", AlertStyle::Warning);
    show_ok_alert("已复制", "内容", AlertStyle::Informational);
    answer = run_alert("发现新版本", "是否立即下载新版本?", AlertStyle::Informational, {"下载", "取消"});
  }).join();
  EXPECT_TRUE(presenter_->shown.empty());
  // show_alert and show_ok_alert each write one warning, and the presenter is never reached.
  EXPECT_EQ(logs_.count("WARN tarn::platform::macos: 无法在非主线程显示弹框"), 2u) << logs_.joined();
  EXPECT_EQ(logs_.lines().size(), 2u) << "a question off the main thread writes nothing";
  EXPECT_EQ(answer, std::nullopt);
}

TEST_F(AlertRules, ShowAlertHasTheDefaultButtonAndLogsAfterItIsDismissed) {
  show_alert("无活动配置", "", AlertStyle::Warning);
  ASSERT_EQ(presenter_->shown.size(), 1u);
  const auto& a = presenter_->shown[0];
  EXPECT_EQ(a.title, "无活动配置");
  EXPECT_EQ(a.message, "");
  EXPECT_EQ(a.style, AlertStyle::Warning);
  EXPECT_TRUE(a.buttons.empty());
  // {0} means no log line existed while the presenter ran, so the DEBUG line comes only after
  // dismissal.
  EXPECT_EQ(presenter_->log_lines_when_shown, std::vector<std::size_t>{0}) << "nothing is logged before dismissal";
  ASSERT_EQ(logs_.messages().size(), 1u);
  EXPECT_EQ(logs_.messages()[0], "tarn::platform::macos: 弹框已显示: 无活动配置");
  EXPECT_EQ(logs_.count("DEBUG"), 1u);
}

TEST_F(AlertRules, ShowOkAlertHasExactlyTheButtonOkAndNoLine) {
  for (AlertStyle style : {AlertStyle::Warning, AlertStyle::Informational}) {
    show_ok_alert("订阅模式", "订阅模式的凭证由官方管理", style);
  }
  ASSERT_EQ(presenter_->shown.size(), 2u);
  // Both styles get the single button 好, and neither call writes a log line.
  for (const auto& a : presenter_->shown) EXPECT_EQ(a.buttons, std::vector<std::string>{"好"});
  EXPECT_EQ(presenter_->shown[1].style, AlertStyle::Informational);
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(AlertRules, AQuestionAnswersTheChosenButtonsResponseCode) {
  // The script answers the second button (1001) first and then the first (1000); run_alert returns
  // each code unchanged.
  presenter_->answers = {ALERT_FIRST_BUTTON_RETURN + 1, ALERT_FIRST_BUTTON_RETURN};
  EXPECT_EQ(run_alert("确认安装更新", "是否立即安装?", AlertStyle::Informational, {"立即安装", "稍后安装"}), 1001);
  EXPECT_EQ(run_alert("确认安装更新", "是否立即安装?", AlertStyle::Informational, {"立即安装", "稍后安装"}), 1000);
  ASSERT_EQ(presenter_->shown.size(), 2u);
  EXPECT_EQ(presenter_->shown[0].buttons, (std::vector<std::string>{"立即安装", "稍后安装"}));
  EXPECT_EQ(static_cast<int>(AlertStyle::Warning), 0);
  EXPECT_EQ(static_cast<int>(AlertStyle::Informational), 1);
}

TEST(ActivateWindow, RefusesOffTheMainThreadAndAnUnknownWindow) {
  std::string off_main;
  std::thread([&] {
    auto r = activate_window(nullptr);
    off_main = r ? "ok" : r.error().message();
  }).join();
  EXPECT_EQ(off_main, "必须在主线程调用");
  auto r = activate_window(nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().message().empty());
}

TEST(Url, AbsoluteUrlsAreTellFromTheRest) {
  struct Case {
    const char* url;
    bool valid;
  };
  // A valid URL needs a scheme that starts with a letter and may go on with letters, digits, '+',
  // '.' or '-'; the rest may be empty. Spaces, non-ASCII text, bad or truncated percent escapes, a
  // second '#', a double quote, a missing scheme, or a leading digit or '-' make it invalid.
  const Case cases[] = {
      {"https://open.bigmodel.cn/usercenter/apikeys", true},
      {"https://example.com/a%20b?x=1&y=(2)#top", true},
      {"mailto:someone@example.com", true},
      {"x-vesk+1.0:", true},
      {"", false},
      {"example.com/path", false},
      {"://no-scheme", false},
      {"1http://digit-first", false},
      {"https://has space.com", false},
      {"https://example.com/%zz", false},
      {"https://example.com/%2", false},
      {"https://例子.com", false},
      {"https://example.com/#a#b", false},
      {"https://example.com/\"quoted\"", false},
      {"-oProxyCommand=x:y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_absolute_url(c.url), c.valid) << c.url;
}

// A fake xdg-open first on PATH that writes its arguments into a FIFO.
class OpenUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto bin = home_ / "bin";
    std::filesystem::create_directories(bin);
    fifo_ = home_ / "opened";
    // The FIFO makes the test wait for the fake opener's output instead of polling a file.
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    const auto script = bin / "xdg-open";
    // Prints "$#|" followed by each argument and '|', so "1|url|" means exactly one argument
    // arrived intact.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << fifo_.string() << "'\n";
    // owner_all includes execute, so PATH lookup can run the script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    // Opening the read end non-blocking succeeds before any writer exists, and it lets the
    // script's later open for writing go ahead without waiting.
    fd_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // What the fake received: "{argc}|{arg}|".
  std::string received() {
    std::string out;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // Each wait is capped at 10 s; a timeout or a poll error returns whatever has been read so
      // far.
      if (::poll(&p, 1, 10'000) <= 0) return out;
      char buf[512];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
      // Two '|' cover the count and one argument, which is enough when the URL holds no '|'.
      if (std::count(out.begin(), out.end(), '|') >= 2) return out;
    }
  }

  TempHome home_;
  LogCapture logs_;
  std::filesystem::path fifo_;
  int fd_ = -1;
};

TEST_F(OpenUrl, HandsTheUrlToXdgOpenAsOneArgumentWithoutAShell) {
  const std::string url = "https://example.com/?q=$(touch$IFS'pwned')&a=1;b*";
  // This string is rejected, so only the ERROR line is written and the fake is not run; the FIFO
  // therefore sees just the next call.
  open_url("not a url");
  open_url(url);
  EXPECT_EQ(received(), "1|" + url + "|");
  // The URL holds $(…) and $IFS; a shell would have created the file pwned in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_EQ(logs_.messages(), (std::vector<std::string>{"tarn::platform::macos: 无效的 URL: not a url",
                                                        "tarn::platform::macos: 已打开 URL: " + url}));
  EXPECT_EQ(logs_.count("ERROR"), 1u);
}

TEST_F(OpenUrl, TheInfoLineIsWrittenEvenWhenNoOpenerExists) {
  ::setenv("PATH", (home_ / "empty").c_str(), 1);
  // PATH now names a directory with no opener, yet the INFO line is still written, so it does not
  // depend on the launch succeeding.
  open_url("https://vesk.app/feedback");
  EXPECT_EQ(logs_.messages(), std::vector<std::string>{"tarn::platform::macos: 已打开 URL: https://vesk.app/feedback"});
}

}  // namespace
}  // namespace vesk::platform
