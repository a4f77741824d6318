// The management window: the window "vesk - 配置管理" (680 x 540 points, not resizable) on the
// program's window host, with its fonts and its state ManageApp. Creation, activation, the window's events (the Ctrl+V / Ctrl+C gate, input, resize,
// close, redraw) and the frames. Main thread only, inside the event loop's handler.
//
// The application shell owns at most one ManageWindow: it calls open_manage_window (or
// focus_manage_window when one is open), routes the events of id() to manage_window_event,
// calls manage_window_before_wait at the end of every turn and, when manage_window_event answers
// that the window asked to close, destroys it.
//
// The window draws only when what it shows can change: after a window or pointer event, a mouse
// button or an editing key (a few frames from the one that takes it, so that ImGui's hover, press
// and focus states settle), after typed text (the frame that takes it; a key's release or a
// modifier asks for none: platform/key_feed.h), when a background job answers,
// when fonts arrive, when the appearance or the settings file changes, and at the moments its
// views name (a banner's fade, a notice's expiry, a spinner, the text cursor's blink). After
// those it goes on drawing while each frame differs from the one before, then sleeps. Minimised
// or hidden it draws nothing, and without the keyboard focus nothing timed (frame_schedule.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SDL.h>

#include "core/error.h"
#include "core/profile.h"
#include "core/stored_config.h"
#include "platform/event_loop.h"
#include "platform/gui_window.h"
#include "ui/fonts.h"
#include "ui/manage/frame_schedule.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/ui_context.h"

struct ImGuiContext;

namespace vesk::ui {

inline constexpr const char* MANAGE_WINDOW_TITLE = "vesk - 配置管理";
inline constexpr int MANAGE_WINDOW_WIDTH = 680;
inline constexpr int MANAGE_WINDOW_HEIGHT = 540;

// What a window is built with besides the configuration; tests and benchmarks replace parts.
struct ManageWindowOptions {
  ManageServices services = default_manage_services();
  FontSources fonts;
};

class ManageWindow {
 public:
  ~ManageWindow();
  ManageWindow(const ManageWindow&) = delete;
  ManageWindow& operator=(const ManageWindow&) = delete;

  [[nodiscard]] platform::WindowId id() const { return gui_ ? gui_->id() : 0; }
  [[nodiscard]] SDL_Window* os_window() const { return gui_ ? gui_->window() : nullptr; }
  [[nodiscard]] ManageApp& app() { return *app_; }
  [[nodiscard]] FontSet& fonts() { return *fonts_; }
  [[nodiscard]] ImGuiContext* gui_context() const { return gui_ ? gui_->gui() : nullptr; }
  [[nodiscard]] const platform::GlConfig& gl_config() const { return gui_->gl_config(); }
  // Frames drawn so far, and those of them that were painted (a frame that shows what the
  // window shows already is not).
  [[nodiscard]] std::uint64_t frames() const { return gui_ ? gui_->frames() : 0; }
  [[nodiscard]] std::uint64_t painted() const { return gui_ ? gui_->painted() : 0; }

  // Deletes the painter's GL objects, the input translator, the ImGui context, the GL context
  // and the window, in that order, then hands the freed heap back to the system. Safe to call
  // twice; the destructor calls it.
  void destroy_gl();

 private:
  ManageWindow() = default;
  friend Result<std::unique_ptr<ManageWindow>> create_manage_window(platform::EventLoop&, const StoredConfig&, bool,
                                                                    ManageWindowOptions);
  friend bool manage_window_event(ManageWindow&, platform::EventLoop&, const platform::WindowEvent&);
  friend void render_frame(ManageWindow&, platform::EventLoop&);
  friend void manage_window_before_wait(ManageWindow&, platform::EventLoop&, bool);
  friend void request_frames(ManageWindow&, platform::EventLoop&);

  // Whether the window is there (not yet destroyed).
  [[nodiscard]] bool live() const { return gui_ && gui_->gui() != nullptr; }

  std::unique_ptr<UiContext> ui_;
  std::unique_ptr<FontSet> fonts_;
  std::optional<ManageApp> app_;
  std::unique_ptr<platform::GuiWindow> gui_;
  // When the next frame is drawn; the opening counts as a change.
  FrameSchedule schedule_;
  // The profile in effect the last frame marked.
  std::optional<std::string> drawn_active_id_;
};

// Builds the window on the window host (desktop GL contexts; the ImGui context on the built-in
// font with the font job started), then ManageApp (which may save
// profiles.toml and starts the window's background jobs). On failure everything built so far is
// released and the error says which step failed.
[[nodiscard]] Result<std::unique_ptr<ManageWindow>> create_manage_window(platform::EventLoop& loop,
                                                                         const StoredConfig& config, bool first_run,
                                                                         ManageWindowOptions options = {});

// The creation step of "open or focus": creates the window and activates it (a failed activation
// is logged as an error and the window kept); a failed creation is logged as an error and null
// returned.
[[nodiscard]] std::unique_ptr<ManageWindow> open_manage_window(platform::EventLoop& loop, const StoredConfig& config,
                                                               bool first_run, ManageWindowOptions options = {});
// The focus step: brings the open window to the front; a failure is logged as an error.
void focus_manage_window(ManageWindow& window);
// Restores, raises and focuses the window.
[[nodiscard]] Result<void> activate(ManageWindow& window);
// Minimises or restores the open window, if any (the application menu's Hide and Show All).
void minimize_manage_window();
void restore_manage_window();

// One window event of this window (the caller routes by id()). Returns true when the window asked
// to be closed: the caller then destroys it and reloads its configuration.
bool manage_window_event(ManageWindow& window, platform::EventLoop& loop, const platform::WindowEvent& event);

// Draws one frame, installs fonts that arrived meanwhile, and asks for the next frame: at once
// while the window settles or animates, else at the moment its views named, else none (see
// FrameSchedule). A window that is minimised or hidden draws nothing; a frame that shows what
// the one before it showed is not painted.
void render_frame(ManageWindow& window, platform::EventLoop& loop);

// At the end of every turn of the loop: asks for frames when something the window shows changed
// outside its frames (a background job or test answered, fonts arrived and are installed here,
// the appearance changed, the shell recomputed the profile in effect) and, when `check_files`
// (at most twice a second), when profiles.toml (whose change it takes into the window's copy)
// or Claude Code's settings file changed.
void manage_window_before_wait(ManageWindow& window, platform::EventLoop& loop, bool check_files);

// Something the window shows changed: a few frames to settle, from the next frame on (once it is
// shown again, when it is minimised or hidden).
void request_frames(ManageWindow& window, platform::EventLoop& loop);

// The window's presence on the desktop, from its flags.
[[nodiscard]] WindowPresence window_presence(SDL_Window* window);

// Ctrl+V and Ctrl+C act on the clipboard while neither the sheet nor a dialog is up
// (import_from_clipboard, export_selected_profile); true when the operation handled the press,
// which then never reaches the GUI.
bool take_clipboard_shortcut(ManageApp& app, const platform::KeyboardInput& key);

// Whether a key press is one of the window's clipboard shortcuts: Ctrl with "v" or "c" (any
// case), pressed or repeated. Returns 'v', 'c' or 0.
[[nodiscard]] char clipboard_shortcut(const platform::KeyboardInput& key);

}  // namespace vesk::ui
