// Keys tapped faster than the frames come (a remote desktop, a password manager's auto-type, a
// quick hand): through the window's key feed, whatever falls between two frames changes a text
// field of the edit sheet as the same keys sent slowly do, modifiers and typed text in their
// order, every press counted (also one SDL marks as a repeat); a held key repeats only as its
// presses come; a click acts on all that was typed before it; the text behind Tab or Shift+Tab
// goes into the field the focus moved to; the window's losing the focus comes behind the keys
// sent before it; Space on a dialog's button acts before a Tab behind it.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/providers.h"
#include "headless.h"
#include "platform/key_feed.h"
#include "support/temp_home.h"
#include "ui/manage/edit_form.h"
#include "ui/manage/form.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/selection.h"

namespace vesk::testing {
namespace {

using namespace ui;

// The key of a scancode in SDL's default layout, as the desktop's sends it (SDL knows no layout
// before its video starts).
SDL_Keycode key_of(SDL_Scancode scancode) {
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return SDLK_a + (scancode - SDL_SCANCODE_A);
  switch (scancode) {
    case SDL_SCANCODE_RETURN: return SDLK_RETURN;
    case SDL_SCANCODE_ESCAPE: return SDLK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return SDLK_BACKSPACE;
    case SDL_SCANCODE_TAB: return SDLK_TAB;
    case SDL_SCANCODE_SPACE: return SDLK_SPACE;
    case SDL_SCANCODE_DELETE: return SDLK_DELETE;
    default: return SDL_SCANCODE_TO_KEYCODE(scancode);
  }
}

SDL_Event key(bool down, SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = key_of(scancode);
  e.key.keysym.mod = mod;
  return e;
}

// A tap of the key: its press and its release.
std::vector<SDL_Event> tap(SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
  return {key(true, scancode, mod), key(false, scancode, mod)};
}

std::vector<SDL_Event> shift_tab() {
  return {key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT), key(true, SDL_SCANCODE_TAB, KMOD_LSHIFT),
          key(false, SDL_SCANCODE_TAB, KMOD_LSHIFT), key(false, SDL_SCANCODE_LSHIFT)};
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

// The window gaining or losing the keyboard focus.
SDL_Event focus(bool gained) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
  return e;
}

// Text typed key by key, with no modifier: each key's press, its character and its release.
std::vector<SDL_Event> typing(std::string_view text) {
  std::vector<SDL_Event> events;
  for (const char c : text) {
    SDL_Scancode code = SDL_SCANCODE_UNKNOWN;
    if (c >= 'a' && c <= 'z') code = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a'));
    if (c >= '1' && c <= '9') code = static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (c - '1'));
    if (c == '.') code = SDL_SCANCODE_PERIOD;
    if (c == '/') code = SDL_SCANCODE_SLASH;
    SDL_Event press = key(true, code);
    press.key.keysym.sym = c;
    SDL_Event release = press;
    release.type = SDL_KEYUP;
    release.key.state = SDL_RELEASED;
    const char text_of[2] = {c, 0};
    events.insert(events.end(), {press, typed(text_of), release});
  }
  return events;
}

// The events of a row, in order.
std::vector<SDL_Event> joined(std::initializer_list<std::vector<SDL_Event>> parts) {
  std::vector<SDL_Event> events;
  for (const auto& part : parts) events.insert(events.end(), part.begin(), part.end());
  return events;
}

struct Taps {
  const char* name;
  std::vector<SDL_Event> events;
  std::string after;  // the name field's text after them, from "abc"
};

// The management window's GUI behind its key feed: its frames begin with the feed, as the window
// draws them, and the window's own shortcuts take each press as it goes in.
class FedWindow {
 public:
  explicit FedWindow(LoadedConfig config) : app_(ManageApp::create(std::move(config), false, world_.services())) {
    // The keys the fields read, as the input translator maps them.
    ImGuiIO& io = gui_.io();
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.GetClipboardTextFn = [](void*) { return "粘贴"; };
    feed_.set_press_listener([this](const SDL_KeyboardEvent& press) {
      app_.keys.push(key_press_of(press));
      return false;
    });
  }

  void push(const SDL_Event& e) { feed_.push(e); }
  // One frame as the window draws it.
  void frame() {
    feed_.begin_frame();
    gui_.frame(app_);
  }
  // Frames until nothing waits (two at least); false when the feed never empties.
  bool frames() {
    for (int i = 0; i < 2 || feed_.waiting(); ++i) {
      if (i == 50) return false;
      frame();
    }
    return true;
  }
  // `n` frames, each `seconds` after the one before, as a window draws them while a key is held.
  void frames_apart(int n, float seconds) {
    gui_.io().DeltaTime = seconds;
    for (int i = 0; i < n; ++i) frame();
    gui_.io().DeltaTime = 1.0f / 60.0f;
  }
  [[nodiscard]] ManageApp& app() { return app_; }

 protected:
  FakeWorld world_;
  HeadlessGui gui_;
  ManageApp app_;
  platform::KeyFeed feed_;
};

// How the events of a row come: each after the frames that take the one before, all between two
// frames, or at an auto-type's pace (a key every 12 ms, frames 16 ms apart: a frame after each
// key, whatever is still waiting).
enum class Pace { Slow, AllAtOnce, AutoType };

const char* pace_name(Pace pace) {
  switch (pace) {
    case Pace::Slow: return "a frame after each event";
    case Pace::AllAtOnce: return "all between two frames";
    case Pace::AutoType: return "a frame after each key";
  }
  return "";
}

// Sends the events at the pace; false when the feed never empties.
bool send(FedWindow& window, const std::vector<SDL_Event>& events, Pace pace) {
  for (const SDL_Event& e : events) {
    window.push(e);
    if (pace == Pace::Slow && !window.frames()) return false;
    if (pace == Pace::AutoType && e.type == SDL_KEYUP) window.frame();
  }
  return window.frames();
}

// A text field of the edit sheet of a new profile of the provider, the name holding "abc" (and a
// custom provider's Base URL "https://old.example", the key masked), being edited with the
// cursor at its end.
class SheetField : public FedWindow {
 public:
  explicit SheetField(std::size_t provider = PROVIDER_GLM, const char* field = "##name") : FedWindow(LoadedConfig{}) {
    open_new_profile_form(app_);
    choose_provider(app_.form, provider);
    app_.form.credential = "secret-key";
    app_.form.name = "abc";
    if (provider == PROVIDER_OTHER) {
      app_.form.base_url = "https://old.example";
      app_.form.show_secret = false;
    }
    gui_.frames(app_, 3);
    ImGuiWindow* sheet = HeadlessGui::window("edit_sheet");
    editing_ = gui_.click_widget(app_, sheet, HeadlessGui::id_in(sheet, {"edit_form_grid", field}));
  }

  [[nodiscard]] bool editing() const { return editing_; }
  // The middle of a widget of the sheet, where a click lands on it.
  std::optional<ImVec2> centre_of(std::initializer_list<HeadlessGui::IdPart> path) {
    ImGuiWindow* sheet = HeadlessGui::window("edit_sheet");
    const auto rect = gui_.widget_rect(app_, sheet, HeadlessGui::id_in(sheet, path));
    if (!rect) return std::nullopt;
    return rect->GetCenter();
  }
  std::optional<ImVec2> save_button() { return centre_of({"保存##form_save"}); }
  [[nodiscard]] const std::string& text() const { return app_.form.name; }

 private:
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
    SheetField field;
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
             "y"},
        // ImGui lets go of the keys down when it learns that the window lost the focus: the
        // keys before it are taken first, and those after it in frames of their own.
        Taps{"LeftBackspaceThenTheFocusLost",
             joined({tap(SDL_SCANCODE_LEFT), tap(SDL_SCANCODE_BACKSPACE), {focus(false)}}), "ac"},
        Taps{"TheFocusLostAndBackThenBackspace", joined({{focus(false), focus(true)}, tap(SDL_SCANCODE_BACKSPACE)}),
             "ab"}),
    [](const auto& row) { return std::string(row.param.name); });

// Typed text and Enter between two frames: the form is saved with all of the text, as the Enter
// that submits it is taken in the frame the field sees it.
TEST(QuickTyping, TextAndEnterBetweenTwoFramesSaveAllOfTheText) {
  TempHome home;
  SheetField field;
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
  SheetField field;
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

struct ClickBehindText {
  const char* name;
  const char* field;  // typed into
  // The widget clicked: a field of the form's grid, or a button of the sheet.
  bool clicked_in_grid;
  const char* clicked;
  std::vector<SDL_Event> after;  // behind the click
  std::string saved_name;
  std::string saved_base_url;
};

void PrintTo(const ClickBehindText& c, std::ostream* os) { *os << c.name; }

class ClickBehindTypedText : public ::testing::TestWithParam<ClickBehindText> {
 protected:
  TempHome home;
};

// An editing key, text typed with no delay behind it and a click right behind the text, all
// between two frames: the click waits for all of the text, also when it lands on a widget drawn
// before the field in the frame (which would take the frame's characters).
TEST_P(ClickBehindTypedText, ActsOnAllOfTheTextTypedBeforeIt) {
  const ClickBehindText& c = GetParam();
  SheetField field(PROVIDER_OTHER, c.field);
  ASSERT_TRUE(field.editing());
  const auto at = c.clicked_in_grid ? field.centre_of({"edit_form_grid", c.clicked}) : field.centre_of({c.clicked});
  ASSERT_TRUE(at);
  ASSERT_TRUE(send(
      field, joined({tap(SDL_SCANCODE_BACKSPACE), typing("xyxz"), {button(true, *at), button(false, *at)}, c.after}),
      Pace::AllAtOnce));
  EXPECT_FALSE(field.app().sheet_open);
  ASSERT_EQ(field.app().config.profiles.size(), 1u);
  EXPECT_EQ(field.app().config.profiles[0].name, c.saved_name);
  EXPECT_EQ(field.app().config.profiles[0].base_url, c.saved_base_url);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClickBehindTypedText,
                         ::testing::Values(
                             ClickBehindText{
                                 "OnSave", "##name", false, "保存##form_save", {}, "abxyxz", "https://old.example"},
                             // Then Enter in the name field saves the form.
                             ClickBehindText{"OnAFieldDrawnBefore", "##base_url", true, "##name",
                                             tap(SDL_SCANCODE_RETURN), "abc", "https://old.examplxyxz"}),
                         [](const auto& row) { return std::string(row.param.name); });

struct FocusMove {
  const char* name;
  const char* field;  // being edited first
  std::vector<SDL_Event> events;
  std::string name_after;
  std::string base_url_after;
};

void PrintTo(const FocusMove& c, std::ostream* os) { *os << c.name; }

class FocusMoves : public ::testing::TestWithParam<FocusMove> {
 protected:
  TempHome home;
};

// A key that moves the focus with text right behind it: however the text falls among the frames,
// it goes into the field the focus moved to (which selects its text when the focus arrives).
TEST_P(FocusMoves, TheTextBehindGoesIntoTheFieldTheFocusMovedTo) {
  const FocusMove& c = GetParam();
  for (const Pace pace : {Pace::Slow, Pace::AllAtOnce, Pace::AutoType}) {
    SCOPED_TRACE(pace_name(pace));
    SheetField field(PROVIDER_OTHER, c.field);
    ASSERT_TRUE(field.editing());
    ASSERT_TRUE(send(field, c.events, pace));
    EXPECT_EQ(field.app().form.name, c.name_after);
    EXPECT_EQ(field.app().form.base_url, c.base_url_after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FocusMoves,
    ::testing::Values(
        FocusMove{"Tab", "##name", joined({tap(SDL_SCANCODE_TAB), typing("https://t.example/v1")}), "abc",
                  "https://t.example/v1"},
        FocusMove{"ShiftTab", "##base_url", joined({shift_tab(), typing("xy")}), "xy", "https://old.example"},
        FocusMove{"TypeTabType", "##name", joined({typing("d"), tap(SDL_SCANCODE_TAB), typing("https://t.example/v1")}),
                  "abcd", "https://t.example/v1"}),
    [](const auto& row) { return std::string(row.param.name); });

// The delete dialog on the second of three profiles, with 取消 focused: Space presses 取消 and a
// Tab right behind it acts after the dialog has closed (in the list, on the selection), however
// the two fall among the frames.
TEST(DeleteDialogKeys, SpaceThenTabCancelsAndTheTabMovesTheSelection) {
  TempHome home;
  for (const Pace pace : {Pace::Slow, Pace::AllAtOnce}) {
    SCOPED_TRACE(pace_name(pace));
    FedWindow window(
        config_of({make_profile("a", "甲", AuthChannel::Glm, "k"), make_profile("b", "乙", AuthChannel::Glm, "k"),
                   make_profile("c", "丙", AuthChannel::Glm, "k")},
                  "a"));
    ManageApp& app = window.app();
    app.selected_id = "b";
    request_delete_selected(app);
    ASSERT_TRUE(app.delete_dialog_open);
    ASSERT_EQ(app.delete_focus, 0u);
    ASSERT_TRUE(window.frames());
    ASSERT_TRUE(send(
        window,
        joined({{key(true, SDL_SCANCODE_SPACE), typed(" "), key(false, SDL_SCANCODE_SPACE)}, tap(SDL_SCANCODE_TAB)}),
        pace));
    EXPECT_FALSE(app.delete_dialog_open);
    ASSERT_EQ(app.config.profiles.size(), 3u) << "nothing deleted";
    EXPECT_EQ(app.selected_id, "c");
  }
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
