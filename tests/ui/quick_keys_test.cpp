// Keys tapped faster than the frames come (a remote desktop, an automation tool, a quick hand):
// through the window's key feed, a press and its release that arrive between two frames change a
// text field of the edit sheet as a slow press does, modifiers and typed text in their order.
#include <cstring>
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
  e.key.keysym.mod = mod;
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
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.GetClipboardTextFn = [](void*) { return "粘贴"; };
    // The window's own shortcuts take each press as it goes in, as the window's feed hands it on.
    feed_.set_press_listener([this](const SDL_KeyboardEvent& press) { app_.keys.push(key_press_of(press)); });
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
    ::testing::Values(Taps{"Backspace", {key(true, SDL_SCANCODE_BACKSPACE), key(false, SDL_SCANCODE_BACKSPACE)}, "ab"},
                      Taps{"TwoBackspaces",
                           {key(true, SDL_SCANCODE_BACKSPACE), key(false, SDL_SCANCODE_BACKSPACE),
                            key(true, SDL_SCANCODE_BACKSPACE), key(false, SDL_SCANCODE_BACKSPACE)},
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
                           {key(true, SDL_SCANCODE_X), typed("x"), key(false, SDL_SCANCODE_X),
                            key(true, SDL_SCANCODE_BACKSPACE), key(false, SDL_SCANCODE_BACKSPACE),
                            key(true, SDL_SCANCODE_Y), typed("y"), key(false, SDL_SCANCODE_Y)},
                           "abcy"}),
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

}  // namespace
}  // namespace vesk::testing
