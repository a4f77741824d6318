// The real alert window under a private X server: keys, the modal rule, and screenshots that a
// person can look at (written under the build directory's screenshots/ folder).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/display.h"
#include "platform/event_loop.h"
#include "platform/main_queue.h"
#include "platform/wake.h"
#include "support/desktop.h"
#include "support/fresh_process.h"
#include "support/iconify_watch.h"
#include "support/temp_home.h"
#include "support/window_shots.h"
#include "support/window_test.h"
#include "support/x_display.h"

namespace vesk::platform {
namespace {

using testing::push_key;

void push_close(WindowId id) { testing::push_window_event(id, SDL_WINDOWEVENT_CLOSE); }

class AlertWindowTest : public testing::WindowTest {
 protected:
  void TearDown() override { set_alert_presenter(nullptr); }

  // Shows a real alert whose frames are scripted.
  std::optional<int> alert(const std::string& title, const std::string& message, AlertStyle style,
                           std::vector<std::string> buttons,
                           std::function<std::optional<int>(WindowId, int)> on_frame) {
    set_alert_presenter(make_window_alert_presenter(WindowAlertOptions{std::move(on_frame)}));
    return run_alert(title, message, style, std::move(buttons));
  }

  testing::LogCapture logs_;
};

// Where no display would show an alert. Each case runs in a fresh process, as the video subsystem
// starts once per process.
struct Unseen {
  const char* name;
  const char* display;  // null: unset
  const char* driver;   // SDL_VIDEODRIVER; null: unset
  std::string reason;
  bool video_started;
};

class AlertWithoutADisplay : public ::testing::TestWithParam<Unseen> {};

TEST_P(AlertWithoutADisplay, AnswersTheLastButtonAtOnceAndLogsItsText) {
  const Unseen& c = GetParam();
  testing::in_fresh_process([&] {
    ::unsetenv("WAYLAND_DISPLAY");
    for (auto [name, value] : {std::pair{"DISPLAY", c.display}, std::pair{"SDL_VIDEODRIVER", c.driver}}) {
      if (value != nullptr) ::setenv(name, value, 1);
      else ::unsetenv(name);
    }
    testing::LogCapture logs;
    set_alert_presenter(make_window_alert_presenter(WindowAlertOptions{[](WindowId, int) -> std::optional<int> {
      ADD_FAILURE() << "an alert was painted";
      return ALERT_FIRST_BUTTON_RETURN;
    }}));
    EXPECT_EQ(run_alert("发现新版本", "是否立即下载新版本?", AlertStyle::Informational, {"下载", "取消"}), 1001);
    show_alert("vesk 错误", "程序启动失败:\n\n无法连接会话总线", AlertStyle::Warning);
    set_alert_presenter(nullptr);
    const std::string line = "ERROR tarn::platform::macos: 无法显示弹框（" + c.reason + "）: ";
    EXPECT_EQ(logs.count(line + "发现新版本: 是否立即下载新版本?\n"), 1u) << logs.joined();
    // The alert's line breaks stay inside the one record, escaped.
    EXPECT_EQ(logs.count(line + "vesk 错误: 程序启动失败:\\n\\n无法连接会话总线\n"), 1u) << logs.joined();
    EXPECT_EQ(video_ready(), c.video_started);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlertWithoutADisplay,
    ::testing::Values(Unseen{"NoDisplayVariable", nullptr, nullptr, "DISPLAY 和 WAYLAND_DISPLAY 均未设置", false},
                      Unseen{"OffscreenDriver", ":99", "offscreen", "视频驱动 offscreen 不显示窗口", true},
                      Unseen{"DummyDriver", ":99", "dummy", "视频驱动 dummy 不显示窗口", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(AlertWindowTest, ReturnChoosesTheFirstButtonEscapeAndCloseTheLast) {
  const std::vector<std::string> two{"下载", "取消"};
  auto press = [](SDL_Keycode key) {
    return [key](WindowId id, int frame) -> std::optional<int> {
      if (frame == 1) push_key(id, key, true);
      return std::nullopt;
    };
  };
  EXPECT_EQ(alert("发现新版本", "是否立即下载新版本?", AlertStyle::Informational, two, press(SDLK_RETURN)), 1000);
  EXPECT_EQ(alert("发现新版本", "是否立即下载新版本?", AlertStyle::Informational, two, press(SDLK_KP_ENTER)), 1000);
  EXPECT_EQ(alert("发现新版本", "是否立即下载新版本?", AlertStyle::Informational, two, press(SDLK_ESCAPE)), 1001);
  EXPECT_EQ(alert("发现新版本", "", AlertStyle::Informational, two,
                  [](WindowId id, int frame) -> std::optional<int> {
                    if (frame == 1) push_close(id);
                    return std::nullopt;
                  }),
            1001);
  // With the default button alone, Escape answers that button too.
  EXPECT_EQ(alert("已是最新版本", "当前版本 0.3.16 已是最新", AlertStyle::Informational, {}, press(SDLK_ESCAPE)), 1000);
}

TEST_F(AlertWindowTest, WhileUpTheLoopServesNothingElseAndOtherEventsWait) {
  ASSERT_TRUE(ensure_video().has_value());
  SDL_Window* other = SDL_CreateWindow("other", 0, 0, 100, 100, SDL_WINDOW_HIDDEN);
  const WindowId other_id = SDL_GetWindowID(other);
  std::vector<std::string> calls;
  bool block_ran_during_alert = false;
  testing::ScriptedHandler h;
  h.on_resumed = [&](EventLoop&) {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    const auto answer =
        alert("vesk 错误", "程序启动失败", AlertStyle::Warning, {}, [&](WindowId id, int frame) -> std::optional<int> {
          if (frame == 1) {
            main_queue::post([&] { calls.push_back("block"); });
            push_key(other_id, SDLK_a, true);   // refused
            push_key(other_id, SDLK_b, false);  // waits
          } else if (frame == 2) {
            block_ran_during_alert = !calls.empty();
            push_key(id, SDLK_RETURN, true);
          }
          return std::nullopt;
        });
    calls.push_back("alert answered " + std::to_string(answer.value_or(0)));
  };
  h.on_window_event = [&](EventLoop&, WindowId id, const WindowEvent& e) {
    if (const auto* k = std::get_if<KeyboardInput>(&e.kind)) {
      calls.push_back(std::string(k->pressed ? "press " : "release ") + k->text + (id == other_id ? " other" : ""));
    }
  };
  int turn = 0;
  h.on_about_to_wait = [&](EventLoop& l) {
    if (++turn == 2) l.exit();
    main_queue::post([] {});
  };
  loop_->run(h);
  EXPECT_FALSE(block_ran_during_alert);
  EXPECT_EQ(calls, (std::vector<std::string>{"alert answered 1000", "block", "release b other"}));
  SDL_DestroyWindow(other);
}

TEST_F(AlertWindowTest, ActivateWindowShowsAndRaisesIt) {
  ASSERT_TRUE(ensure_video().has_value());
  SDL_Window* w = SDL_CreateWindow("vesk - 配置管理", 0, 0, 200, 120, SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr);
  auto r = activate_window(w);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_NE(SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN, 0u);
  EXPECT_EQ(logs_.count("窗口已激活并移到最前面"), 1u);
  SDL_DestroyWindow(w);
}

// Screenshots for a person to look at; the test checks that they were taken.
TEST_F(AlertWindowTest, ScreenshotsOfChineseAlerts) {
  const std::filesystem::path dir = testing::screenshot_path("");
  struct Shot {
    std::string file, title, message;
    AlertStyle style;
    std::vector<std::string> buttons;
  };
  const std::vector<Shot> shots = {
      {"alert_question.png",
       "发现新版本",
       "当前版本: 0.3.16\n最新版本: 0.4.0\n\n是否立即下载新版本?",
       AlertStyle::Informational,
       {"下载", "取消"}},
      {"alert_error.png",
       "vesk 错误",
       "程序启动失败:\n\n无法连接会话总线: No such file or directory\n\n请查看日志文件获取详情",
       AlertStyle::Warning,
       {}},
      {"alert_subscription.png",
       "订阅模式",
       "订阅模式的凭证由官方管理，vesk 无法验证，因此不支持测试功能。\n\n如需测试，请使用「API Key」模式。",
       AlertStyle::Informational,
       {"好"}},
      {"alert_crash.png",
       "vesk 错误",
       "vesk 遇到错误并需要关闭\n\n错误: 配置档案列表的索引越界 (index 7, len 3)\n位置: "
       "src/ui/manage/profile_list.cpp:214:17\n\n日志文件位置:\n/home/someone/.config/vesk/a-rather-long-folder-name/"
       "vesk.log",
       AlertStyle::Warning,
       {}},
      // A test report: its marks come from the fallback face, the rocket (no face has it) is a box.
      {"alert_test_report.png",
       "🚀 Fast 配置需要修复",
       "网络连接: 连接正常 (120ms) ✓\nKey 格式: 格式正确 ✓\nAPI 兼容: 未检测 –\nKey 验证: 认证失败 (HTTP 401) ✗\n"
       "初次引导: 重启 ClaudeCode 生效 ⚠\n\n请修复上述 ✗ 问题",
       AlertStyle::Warning,
       {"好"}},
      // A bold title whose i and j keep their dots.
      {"alert_bold_title.png",
       "Emoji jig 配置可用",
       "网络连接: 连接正常 (86ms) ✓\nKey 格式: 格式正确 ✓\n\n可用于 Claude Code ✓",
       AlertStyle::Informational,
       {"好"}},
  };
  for (const auto& s : shots) {
    bool taken = false;
    const auto answer =
        alert(s.title, s.message, s.style, s.buttons, [&](WindowId id, int frame) -> std::optional<int> {
          if (frame < 3) return std::nullopt;
          taken = testing::screenshot(id, dir / s.file);
          return ALERT_FIRST_BUTTON_RETURN;
        });
    EXPECT_EQ(answer, ALERT_FIRST_BUTTON_RETURN);
    EXPECT_TRUE(taken) << s.file;
    EXPECT_TRUE(std::filesystem::exists(dir / s.file)) << s.file;
  }
  EXPECT_EQ(logs_.count("ERROR"), 0u) << logs_.joined();
}

TEST_F(AlertWindowTest, ScreenshotInTheDarkAppearance) {
  ASSERT_TRUE(testing::use_appearance(true));
  const auto file = testing::screenshot_path("alert_dark.png");
  bool taken = false;
  const auto answer =
      alert("确认安装更新", "新版本已下载完成\n安装过程中应用将重启\n\n是否立即安装?", AlertStyle::Informational,
            {"立即安装", "稍后安装"}, [&](WindowId id, int frame) -> std::optional<int> {
              if (frame < 3) return std::nullopt;
              taken = testing::screenshot(id, file);
              return ALERT_FIRST_BUTTON_RETURN + 1;
            });
  EXPECT_EQ(answer, 1001);
  EXPECT_TRUE(taken);
}

// The alert's background in each appearance.
constexpr std::uint32_t LIGHT_ALERT = 0xF6F6F8;
constexpr std::uint32_t DARK_ALERT = 0x2C2C2E;

// Closes the alert window after a time-out unless stopped first, so that an alert that never
// draws again ends its test instead of keeping it waiting.
class CloseUnlessStopped {
 public:
  CloseUnlessStopped(WindowId window, std::chrono::seconds after)
      : thread_([this, window, after] {
          std::unique_lock lock(mutex_);
          if (!stopped_.wait_for(lock, after, [this] { return stop_; })) push_close(window);
        }) {}
  ~CloseUnlessStopped() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_one();
    thread_.join();
  }
  CloseUnlessStopped(const CloseUnlessStopped&) = delete;
  CloseUnlessStopped& operator=(const CloseUnlessStopped&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

TEST_F(AlertWindowTest, FollowsTwoChangesOfTheAppearanceWithoutInputAfterAnEarlierAlert) {
  // An alert before it in the process, up while a wake-up arrives (as a main-queue post or a
  // change of the appearance sends one).
  EXPECT_EQ(alert("已是最新版本", "当前版本 0.3.16 已是最新", AlertStyle::Informational, {},
                  [](WindowId, int frame) -> std::optional<int> {
                    if (frame == 1) wake_event_loop();
                    if (frame < 3) return std::nullopt;
                    return ALERT_FIRST_BUTTON_RETURN;
                  }),
            ALERT_FIRST_BUTTON_RETURN);

  // The alert draws three frames after each change. Each change of the appearance is made in the
  // last of them, so that nothing but its own wake-up brings the frame that follows it.
  constexpr int FRAMES_AFTER_A_CHANGE = 3;
  const std::vector<bool> changes{true, false};
  std::vector<bool> drawn;  // whether each appearance was drawn: light first, then each change
  std::size_t made = 0;
  int next_check = FRAMES_AFTER_A_CHANGE;
  std::unique_ptr<CloseUnlessStopped> guard;
  const auto answer = alert(
      "发现新版本", "是否立即下载新版本?", AlertStyle::Informational, {"下载", "取消"},
      [&](WindowId id, int frame) -> std::optional<int> {
        if (frame < next_check) return std::nullopt;
        const unsigned long x = testing::x_window_of(SDL_GetWindowFromID(id));
        const bool dark = made > 0 && changes[made - 1];
        drawn.push_back(testing::eventually(
            [&] { return testing::colour_at(x, 3, 3) == (dark ? DARK_ALERT : LIGHT_ALERT); }, std::chrono::seconds(5)));
        if (made == changes.size()) return ALERT_FIRST_BUTTON_RETURN;
        if (!guard) guard = std::make_unique<CloseUnlessStopped>(id, std::chrono::seconds(20));
        EXPECT_TRUE(testing::use_appearance(changes[made]));
        ++made;
        next_check = frame + FRAMES_AFTER_A_CHANGE;
        return std::nullopt;
      });
  guard.reset();
  EXPECT_EQ(drawn, (std::vector<bool>{true, true, true})) << "light, then dark, then light again";
  EXPECT_EQ(answer, ALERT_FIRST_BUTTON_RETURN) << "the alert stopped drawing after change " << made;
}

}  // namespace
}  // namespace vesk::platform
