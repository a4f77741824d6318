// Keys tapped faster than the frames come (a remote desktop, a password manager's auto-type, a
// quick hand): through the window's key feed, whatever falls between two frames changes a text
// field of the edit sheet as the same keys sent slowly do, modifiers and typed text in their
// order, every press counted (also one SDL marks as a repeat); a held key repeats only as its
// presses come; a click acts on all that was typed before it.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "headless.h"
#include "platform/key_feed.h"
#include "support/temp_home.h"
#include "ui/manage/edit_form.h"
#include "ui/manage/form.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/manage_app.h"

namespace vesk::testing {
namespace {

using namespace ui;

SDL_Event key(bool down, SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
  e.key.keysym.mod = mod;
  return e;
}

// A press of a key that is down already, as SDL delivers a held key's repeats (and, on X11, a
// release and a press less than 2 ms apart).
SDL_Event repeated(SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
  SDL_Event e = key(true, scancode, mod);
  e.key.repeat = 1;
  return e;
}

SDL_Event button(bool down, ImVec2 at) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = static_cast<Sint32>(at.x);
  e.button.y = static_cast<Sint32>(at.y);
  return e;
}

SDL_Event typed(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, text, sizeof e.text.text - 1);
  return e;
}

struct Taps {
  const char* name;
  std::vector<SDL_Event> events;
  std::string after;  // the name field's text after them, from "abc"
};

// The name field of the edit sheet, holding "abc" and being edited with the cursor at its end,
// and the window's key feed in front of it.
class NameField {
 public:
  NameField() : app_(ManageApp::create(LoadedConfig{}, false, world_.services())) {
    // The keys the fields read, as the input translator maps them.
    ImGuiIO& io = gui_.io();
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.GetClipboardTextFn = [](void*) { return "粘贴"; };
    // The window's own shortcuts take each press as it goes in, as the window's feed hands it on.
    feed_.set_press_listener([this](const SDL_KeyboardEvent& press) {
      app_.keys.push(key_press_of(press));
      return false;
    });
    open_new_profile_form(app_);
    choose_provider(app_.form, PROVIDER_GLM);
    app_.form.credential = "secret-key";
    app_.form.name = "abc";
    gui_.frames(app_, 3);
    ImGuiWindow* sheet = HeadlessGui::window("edit_sheet");
    editing_ = gui_.click_widget(app_, sheet, HeadlessGui::id_in(sheet, {"edit_form_grid", "##name"}));
  }

  [[nodiscard]] bool editing() const { return editing_; }
  void push(const SDL_Event& e) { feed_.push(e); }
  // Frames as the window draws them, each beginning with the feed, until nothing waits; false
  // when the feed never empties.
  bool frames() {
    for (int i = 0; i < 2 || feed_.waiting(); ++i) {
      if (i == 50) return false;
      feed_.begin_frame();
      gui_.frame(app_);
    }
    return true;
  }
  // `n` frames, each `seconds` after the one before, as a window draws them while a key is held.
  void frames_apart(int n, float seconds) {
    gui_.io().DeltaTime = seconds;
    for (int i = 0; i < n; ++i) {
      feed_.begin_frame();
      gui_.frame(app_);
    }
    gui_.io().DeltaTime = 1.0f / 60.0f;
  }
  // The middle of the sheet's button 保存, where a click lands on it.
  std::optional<ImVec2> save_button() {
    ImGuiWindow* sheet = HeadlessGui::window("edit_sheet");
    const auto rect = gui_.widget_rect(app_, sheet, HeadlessGui::id_in(sheet, {"保存##form_save"}));
    if (!rect) return std::nullopt;
    return rect->GetCenter();
  }
  [[nodiscard]] const std::string& text() const { return app_.form.name; }
  [[nodiscard]] const ManageApp& app() const { return app_; }

 private:
  FakeWorld world_;
  HeadlessGui gui_;
  ManageApp app_;
  platform::KeyFeed feed_;
  bool editing_ = false;
};

class QuickKeys : public ::testing::TestWithParam<Taps> {
 protected:
  TempHome home;
};

TEST_P(QuickKeys, BetweenTwoFramesChangeTheFieldAsSlowTapsDo) {
  const Taps& c = GetParam();
  for (const bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "all between two frames" : "a frame after each event");
    NameField field;
    ASSERT_TRUE(field.editing());
    for (const SDL_Event& e : c.events) {
      field.push(e);
      if (!quick) {
        ASSERT_TRUE(field.frames());
      }
    }
    ASSERT_TRUE(field.frames());
    EXPECT_EQ(field.text(), c.after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuickKeys,
    ::testing::Values(
        Taps{"Backspace", {key(true, SDL_SCANCODE_BACKSPACE), key(false, SDL_SCANCODE_BACKSPACE)}, "ab"},
        Taps{"TwoBackspaces",
             {key(true, SDL_SCANCODE_BACKSPACE), key(false, SDL_SCANCODE_BACKSPACE), key(true, SDL_SCANCODE_BACKSPACE),
              key(false, SDL_SCANCODE_BACKSPACE)},
             "a"},
        Taps{"LeftThenDelete",
             {key(true, SDL_SCANCODE_LEFT), key(false, SDL_SCANCODE_LEFT), key(true, SDL_SCANCODE_DELETE),
              key(false, SDL_SCANCODE_DELETE)},
             "ab"},
        // Ctrl is let go before the frame comes: the paste still sees it held with V.
        Taps{"CtrlV",
             {key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL), key(true, SDL_SCANCODE_V, KMOD_LCTRL),
              key(false, SDL_SCANCODE_V, KMOD_LCTRL), key(false, SDL_SCANCODE_LCTRL)},
             "abc粘贴"},
        // Typed text keeps its place among the keys.
        Taps{"TypeEraseType",
             {key(true, SDL_SCANCODE_X), typed("x"), key(false, SDL_SCANCODE_X), key(true, SDL_SCANCODE_BACKSPACE),
              key(false, SDL_SCANCODE_BACKSPACE), key(true, SDL_SCANCODE_Y), typed("y"), key(false, SDL_SCANCODE_Y)},
             "abcy"},
        // ImGui takes a frame's characters before its keys: the text after an
        // editing key waits for a frame of its own, also when the next key goes
        // down before the editing key comes up.
        Taps{"BackspaceThenType",
             {key(true, SDL_SCANCODE_BACKSPACE), key(true, SDL_SCANCODE_X), typed("x"),
              key(false, SDL_SCANCODE_BACKSPACE), key(false, SDL_SCANCODE_X)},
             "abx"},
        Taps{"LeftThenType",
             {key(true, SDL_SCANCODE_LEFT), key(true, SDL_SCANCODE_Y), typed("y"), key(false, SDL_SCANCODE_LEFT),
              key(false, SDL_SCANCODE_Y)},
             "abyc"},
        // ImGui acts on one editing key a frame.
        Taps{"LeftAndDeleteHeldTogether",
             {key(true, SDL_SCANCODE_LEFT), key(true, SDL_SCANCODE_DELETE), key(false, SDL_SCANCODE_LEFT),
              key(false, SDL_SCANCODE_DELETE)},
             "ab"},
        // SDL reads quick presses of one key as a held key's repeats: each one counts.
        Taps{"CtrlVThreeTimes",
             {key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL), key(true, SDL_SCANCODE_V, KMOD_LCTRL),
              repeated(SDL_SCANCODE_V, KMOD_LCTRL), repeated(SDL_SCANCODE_V, KMOD_LCTRL),
              key(false, SDL_SCANCODE_V, KMOD_LCTRL), key(false, SDL_SCANCODE_LCTRL)},
             "abc粘贴粘贴粘贴"},
        Taps{"PressFlaggedAsARepeat",
             {key(true, SDL_SCANCODE_BACKSPACE), repeated(SDL_SCANCODE_BACKSPACE), key(false, SDL_SCANCODE_BACKSPACE)},
             "a"},
        // Text typed before Ctrl is pressed is taken without it (ImGui drops a
        // frame's characters while Ctrl is held).
        Taps{"TypeThenCtrlAThenType",
             {key(true, SDL_SCANCODE_X), typed("x"), key(false, SDL_SCANCODE_X),
              key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL), key(true, SDL_SCANCODE_A, KMOD_LCTRL),
              key(false, SDL_SCANCODE_A, KMOD_LCTRL), key(false, SDL_SCANCODE_LCTRL), key(true, SDL_SCANCODE_Y),
              typed("y"), key(false, SDL_SCANCODE_Y)},
             "y"}),
    [](const auto& row) { return std::string(row.param.name); });

// Typed text and Enter between two frames: the form is saved with all of the text, as the Enter
// that submits it is taken in the frame the field sees it.
TEST(QuickTyping, TextAndEnterBetweenTwoFramesSaveAllOfTheText) {
  TempHome home;
  NameField field;
  ASSERT_TRUE(field.editing());
  for (const SDL_Event& e : {key(true, SDL_SCANCODE_X), typed("x"), key(false, SDL_SCANCODE_X),
                             key(true, SDL_SCANCODE_Y), typed("y"), key(false, SDL_SCANCODE_Y)}) {
    field.push(e);
  }
  SDL_Event enter = key(true, SDL_SCANCODE_RETURN);
  enter.key.keysym.sym = SDLK_RETURN;
  field.push(enter);
  enter = key(false, SDL_SCANCODE_RETURN);
  enter.key.keysym.sym = SDLK_RETURN;
  field.push(enter);
  ASSERT_TRUE(field.frames());
  EXPECT_FALSE(field.app().sheet_open);
  ASSERT_EQ(field.app().config.profiles.size(), 1u);
  EXPECT_EQ(field.app().config.profiles[0].name, "abcxy");
}

// A key held down: one press when it goes down, then one for each press the desktop sends while
// it is held, however long the frames in between are (ImGui's own repeat timer would add more).
TEST(HeldKey, RepeatsOnlyAsItsPressesCome) {
  TempHome home;
  NameField field;
  ASSERT_TRUE(field.editing());
  field.push(key(true, SDL_SCANCODE_BACKSPACE));
  field.frames_apart(20, 0.1f);
  EXPECT_EQ(field.text(), "ab") << "two seconds held";
  field.push(repeated(SDL_SCANCODE_BACKSPACE));
  field.frames_apart(5, 0.1f);
  EXPECT_EQ(field.text(), "a") << "one press the desktop repeated";
  field.push(key(false, SDL_SCANCODE_BACKSPACE));
  ASSERT_TRUE(field.frames());
  EXPECT_EQ(field.text(), "a");
}

// Text typed with no delay and a click on 保存 right behind it, all between two frames: the click
// waits for the text, and the form is saved with all of it.
TEST(QuickTyping, AClickOnSaveBehindTypedTextSavesAllOfIt) {
  TempHome home;
  NameField field;
  ASSERT_TRUE(field.editing());
  const auto save = field.save_button();
  ASSERT_TRUE(save);
  for (const char* c : {"x", "y", "x", "z"}) {
    const SDL_Scancode code = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(c[0]));
    field.push(key(true, code));
    field.push(typed(c));
    field.push(key(false, code));
  }
  field.push(button(true, *save));
  field.push(button(false, *save));
  ASSERT_TRUE(field.frames());
  EXPECT_FALSE(field.app().sheet_open);
  ASSERT_EQ(field.app().config.profiles.size(), 1u);
  EXPECT_EQ(field.app().config.profiles[0].name, "abcxyxz");
}

// A press whose release went to another window (an alert refuses clicks aimed elsewhere): once
// no event of that button is left, ImGui sees it as SDL has it, and a click of another button
// does not bring it back held.
TEST(MouseButtons, AReleaseThatWentElsewhereLeavesTheButtonUp) {
  HeadlessGui gui;
  ImGuiIO& io = gui.io();
  platform::KeyFeed feed;
  feed.push(button(true, ImVec2(10, 10)));
  feed.begin_frame();
  EXPECT_TRUE(io.MouseDown[0]);
  io.MouseDown[0] = false;  // as the input translator reads SDL's buttons when a frame begins
  feed.begin_frame();
  SDL_Event right = button(true, ImVec2(20, 20));
  right.button.button = SDL_BUTTON_RIGHT;
  feed.push(right);
  feed.begin_frame();
  EXPECT_FALSE(io.MouseDown[0]);
  EXPECT_TRUE(io.MouseDown[1]);
}

}  // namespace
}  // namespace vesk::testing
