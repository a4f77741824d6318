// Keys tapped faster than the frames come (a remote desktop, a password manager's auto-type, a
// quick hand): through the window's key feed, whatever falls between two frames changes a text
// field of the edit sheet as the same keys sent slowly do, modifiers and typed text in their
// order, every press counted (also one SDL marks as a repeat); a held key repeats only as its
// presses come; a click acts on all that was typed before it; the text behind Tab or Shift+Tab
// goes into the field the focus moved to; the window's losing the focus comes behind the keys
// sent before it; Space on a dialog's button acts before a Tab behind it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/providers.h"
#include "fed_window.h"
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

struct Taps {
  const char* name;
  std::vector<SDL_Event> events;
  std::string after;  // the name field's text after them, from "abc"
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
    editing_ = gui_.click_sheet_widget(app_, {"edit_form_grid", field});
  }

  [[nodiscard]] bool editing() const { return editing_; }
  // The middle of a widget of the sheet, where a click lands on it.
  std::optional<ImVec2> centre_of(std::initializer_list<HeadlessGui::IdPart> path) {
    const HeadlessGui::Widget widget = HeadlessGui::sheet_widget(path);
    const auto rect = gui_.widget_rect(app_, widget.window, widget.id);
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
