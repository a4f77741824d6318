// The real program under a private X display, the window manager openbox and a private session
// bus, typed into as a remote desktop or a password manager's auto-type types: xdotool sends its
// keys with no delay between them (or 12 ms apart). The fields of the profile in the edit sheet
// end as the keys sent say, 保存 saves all that was typed before the click on it, and the text
// typed right behind Tab or Shift+Tab goes into the field the focus moved to.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/profiles_store.h"
#include "support/program.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

constexpr const char* WINDOW_TITLE = "vesk - 配置管理";
// The accent that fills 保存, and the selection of a field's text over the sheet's white.
constexpr std::uint32_t ACCENT = 0x0A84FF;
constexpr std::uint32_t SELECTION = 0x50A4FF;

class TypingEndToEnd : public testing::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wm_.ok()) << "openbox did not take the screen";
    ASSERT_TRUE(save_config(profiles()));
  }

  // The profiles the program starts with.
  [[nodiscard]] virtual Config profiles() const { return testing::one_key_profile(); }

  // The management window opened from the tray with its full fonts, focused, with the edit sheet
  // of the profile open and the cursor at the end of the name; its X window.
  std::optional<unsigned long> open_name_field() {
    start_program();
    if (HasFatalFailure()) return std::nullopt;
    host_->click(menu_id("配置..."));
    if (!wait_for_log("完整字体加载完成")) return std::nullopt;
    std::optional<unsigned long> window;
    if (!testing::eventually(
            [&] {
              window = testing::client_window_titled(WINDOW_TITLE);
              return window && testing::has_focus(*window);
            },
            20s)) {
      ADD_FAILURE() << "the window did not open with the focus";
      return std::nullopt;
    }
    const auto corner = testing::colour_at(*window, 4, 4);
    EXPECT_TRUE(send({"key", "ctrl+e"}));
    if (!testing::eventually([&] { return testing::colour_at(*window, 4, 4) != corner; }, 20s)) {
      ADD_FAILURE() << "the edit sheet did not open (Ctrl+E)";
      return std::nullopt;
    }
    // Tab puts the cursor in the name field with all of it selected; End, after it.
    const auto selected = [&] { return testing::find_colour_run(*window, SELECTION, 3, 20).has_value(); };
    if (!testing::eventually(
            [&] {
              EXPECT_TRUE(send({"key", "Tab"}));
              return testing::eventually(selected, 2s);
            },
            20s)) {
      ADD_FAILURE() << "Tab did not select the name";
      return std::nullopt;
    }
    EXPECT_TRUE(send({"key", "End"}));
    if (!testing::eventually([&] { return !selected(); }, 20s)) {
      ADD_FAILURE() << "End left the name selected";
      return std::nullopt;
    }
    return window;
  }

  // Waits until profiles.toml holds the profile under this name (and with this Base URL).
  bool saved_as(const std::string& name, const std::optional<std::string>& base_url = std::nullopt) {
    return testing::wait_for_file(
        home_ / ".vesk" / "profiles.toml",
        [&](const std::string& text) {
          return text.find("name = \"" + name + "\"") != std::string::npos &&
                 (!base_url || text.find("base_url = \"" + *base_url + "\"") != std::string::npos);
        },
        20s);
  }

  // xdotool with these arguments on the test's display; true once it has sent them all.
  static bool send(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    return testing::wait_exit(pid, 20s) == 0;
  }

  testing::WindowManager wm_;
};

TEST_F(TypingEndToEnd, BackspaceSixTimesWithNoDelayDeletesSixCharacters) {
  const auto window = open_name_field();
  ASSERT_TRUE(window);
  ASSERT_TRUE(
      send({"key", "--delay", "0", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"}));
  ASSERT_TRUE(send({"key", "Return"}));
  EXPECT_TRUE(saved_as("Anthrop")) << testing::read_file(home_ / ".vesk" / "profiles.toml");
}

TEST_F(TypingEndToEnd, AClickOnSaveRightAfterTypingSavesAllOfIt) {
  const auto window = open_name_field();
  ASSERT_TRUE(window);
  const auto save = testing::find_colour_run(*window, ACCENT, 2, 30);
  ASSERT_TRUE(save) << "no 保存 in the sheet";
  const auto where = testing::screen_rect(*window);
  ASSERT_TRUE(where);
  ASSERT_TRUE(send({"mousemove", std::to_string(where->x + save->x), std::to_string(where->y + save->y)}));
  // Repeated letters too: SDL reads a release and a press of one key that close as a held key.
  const std::string typed = "committee2balloon7mississippi4keepsakes";
  ASSERT_TRUE(send({"type", "--delay", "0", typed}));
  std::this_thread::sleep_for(300ms);  // the click comes as a person's would, after the typing
  ASSERT_TRUE(send({"click", "1"}));
  EXPECT_TRUE(saved_as("Anthropic Key" + typed)) << testing::read_file(home_ / ".vesk" / "profiles.toml");
}

struct FocusTyping {
  const char* name;
  // xdotool's arguments from the end of the name: commands chained in one run, sent as one burst.
  std::vector<std::string> keys;
  std::string saved_name;
  std::string saved_base_url;
};

void PrintTo(const FocusTyping& c, std::ostream* os) { *os << c.name; }

// A custom provider's profile: its edit sheet has the name, the key (masked) and the Base URL.
class FocusTypingEndToEnd : public TypingEndToEnd, public ::testing::WithParamInterface<FocusTyping> {
 protected:
  [[nodiscard]] Config profiles() const override {
    Profile p = testing::make_profile("a", "Custom", AuthChannel::Custom, "sk-custom-aaaaaaaaaaaaaaaa");
    p.base_url = "https://old.example";
    return Config{{p}, std::string("a")};
  }
};

TEST_P(FocusTypingEndToEnd, TheTextRightBehindAFocusMoveGoesIntoTheFieldItMovedTo) {
  const FocusTyping& c = GetParam();
  const auto window = open_name_field();
  ASSERT_TRUE(window);
  ASSERT_TRUE(send(c.keys));
  ASSERT_TRUE(send({"key", "Return"}));
  EXPECT_TRUE(saved_as(c.saved_name, c.saved_base_url)) << testing::read_file(home_ / ".vesk" / "profiles.toml");
}

// The field that Tab or Shift+Tab moves to selects its text: what is typed replaces it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FocusTypingEndToEnd,
    ::testing::Values(FocusTyping{"TabThenAURL",
                                  {"key", "--delay", "0", "Tab", "type", "--delay", "0", "https://t.example/v1"},
                                  "Custom",
                                  "https://t.example/v1"},
                      FocusTyping{"AutoTypeAt12ms",
                                  {"type", "--delay", "12", "xy\thttps://t.example/v1"},
                                  "Customxy",
                                  "https://t.example/v1"},
                      FocusTyping{"TabShiftTabThenAName",
                                  {"key", "--delay", "0", "Tab", "shift+Tab", "type", "--delay", "0", "renamed"},
                                  "renamed",
                                  "https://old.example"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesk
