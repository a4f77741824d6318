// The keyboard's, the mouse buttons' and the window focus's way into a window's Dear ImGui
// context, so that a field ends as if every key and character had come slowly, in the order sent,
// however many of them fall between two frames (a remote desktop, a password manager's auto-type,
// a fast typist).
//
// ImGui 1.86 reads which keys are down once a frame, takes a frame's typed characters before its
// keys, acts on at most one editing key a frame, and its input translator takes the modifiers
// from SDL's state when the event is handled rather than from the event. The feed therefore
// writes each event into the context itself, with the modifiers the event carries, and lets a
// frame take events in order up to the first press of an editing key: what follows waits for the
// next frames. Typed characters with no editing key between them go in together. Typed text is
// seen with the modifiers it was typed under: a change of Ctrl, Alt or Super behind it waits. A
// mouse button's press or release, and the window's gaining or losing the keyboard focus (on which
// ImGui forgets every key down), go into a frame of their own, behind every key and character sent
// before them; a click at the place where it was made.
//
// ImGui moves the focus over frames: Tab asks in one frame, the next one moves the focus and
// starts the field it reaches, and that field drops the characters of the frame it starts in.
// While a move that ImGui was asked for is on its way, nothing goes in: the text behind a Tab goes
// into the field the Tab moved to.
//
// Space types a space into the field being edited; with no field being edited it presses the
// button that has the keyboard (a dialog's), and ends the frame's intake as an editing key does,
// so that a Tab behind it acts in the next frame, not on the button it pressed.
//
// Every press SDL delivers reaches the fields once, also one that SDL marks as a repeat (SDL's X11
// back end reads a release and a press less than 2 ms apart as one held key): a held key repeats
// at the rate the desktop sends, and ImGui's own repeat timer is off.
//
// Each press is handed on to `on_press` as it goes in, so that the window's own shortcuts see it
// in the frame the fields do. Main thread, with the window's ImGui context current.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include <SDL.h>

namespace vesk::platform {

// What input changes by itself, and so which frames a window needs for it.
enum class InputEffect : std::uint8_t {
  // A key's release or a modifier key: nothing shown changes.
  Unseen,
  // Typed text, or the press of a character key (with Shift or Alt at most): the frame that takes
  // it shows what it did.
  Typed,
  // An editing key (Enter, Tab, Escape, Backspace, Delete, the arrows, Home, End, a key with Ctrl
  // or Super, Space with no field being edited), a mouse button or the window's focus changing:
  // it may open, close or move the focus, which ImGui settles over a few frames.
  Settling,
};

class KeyFeed {
 public:
  // Called with each key press as it goes into the context. True when the window took the press
  // for a shortcut of its own: the press then never reaches the context.
  using PressListener = std::function<bool(const SDL_KeyboardEvent& press)>;
  void set_press_listener(PressListener listener) { on_press_ = std::move(listener); }

  // Whether the feed takes this event (key presses and releases, typed text, mouse buttons, the
  // window's gaining and losing the keyboard focus).
  [[nodiscard]] static bool takes(const SDL_Event& event);
  // What an event the feed takes changes by itself (Space: in the current context).
  [[nodiscard]] static InputEffect effect_of(const SDL_Event& event);

  // Writes the event into the context now, or keeps it for a coming frame.
  void push(const SDL_Event& event);
  // Before a frame begins, after the input translator has read the mouse: what waited goes in,
  // as far as the frame may take it, and the mouse buttons are as the events that went in left
  // them.
  void begin_frame();
  // Events still waiting: the window needs another frame for them.
  [[nodiscard]] bool waiting() const { return !waiting_.empty(); }
  // The strongest effect among the events that the frame that began last takes.
  [[nodiscard]] InputEffect taken() const { return taken_; }

 private:
  // Writes the event unless this frame may not take it.
  bool apply(const SDL_Event& event);
  bool apply_key(const SDL_Event& event, bool down);
  bool apply_button(const SDL_MouseButtonEvent& button, bool down);
  bool apply_focus(bool gained);
  void note(InputEffect effect);
  [[nodiscard]] bool button_waiting(int index) const;

  PressListener on_press_;
  std::deque<SDL_Event> waiting_;

  // What went in since the last frame began, which the next frame is the first to see.
  struct Intake {
    bool any = false;
    bool typed = false;
    // An editing key's press, a mouse button or a focus change went in: what follows waits.
    bool closed = false;
    bool button = false;
    bool buttons[3] = {false, false, false};
    InputEffect effect = InputEffect::Unseen;
  };
  Intake intake_;
  InputEffect taken_ = InputEffect::Unseen;

  // The mouse buttons (left, right, middle, as ImGui numbers them) as the events that went in
  // left them (or, with none of theirs in a frame or waiting, as SDL has them), and where the
  // last of those events was made (in the window's units).
  bool buttons_[3] = {false, false, false};
  float button_x_ = 0;
  float button_y_ = 0;
};

}  // namespace vesk::platform
