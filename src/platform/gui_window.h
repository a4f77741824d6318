// The host of every window of the program drawn with Dear ImGui: its SDL window, its OpenGL
// context, the few GL functions the host calls itself, and its own ImGui context with ImGui's SDL
// input translator and OpenGL painter. The only code of the program that creates or destroys SDL
// windows with GL contexts or calls ImGui's backends. Each window has its own ImGui context, so
// the management window, the About panel and an alert never share fonts or input state. One
// creation path, one frame path (begin_frame / end_frame), one teardown. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <SDL.h>

#include "core/error.h"
#include "platform/display.h"
#include "platform/key_feed.h"

struct ImGuiContext;
struct ImDrawData;
struct ImFontAtlas;
struct ImVec4;

namespace vesk::platform {

// Which contexts a window asks the driver for, best first.
enum class GlChoice : std::uint8_t {
  // 4.1 core, else 3.2 core, else the legacy profile (2.1), on a template of RGBA 8, depth 24,
  // stencil 8, double-buffered, no multisampling (left set afterwards). The painter's shaders
  // follow the context granted.
  Desktop,
  // 3.0, else 2.1; double-buffered, no depth or stencil. SDL's process-wide GL attributes are as
  // before afterwards.
  Small,
};

// One OpenGL configuration as the driver grants it.
struct GlConfig {
  int red_bits = 8;
  int green_bits = 8;
  int blue_bits = 8;
  int alpha_bits = 8;
  int depth_bits = 24;
  int stencil_bits = 8;
  int samples = 0;
  bool double_buffer = true;
  bool core_profile = false;
  int major = 0;
  int minor = 0;

  bool operator==(const GlConfig&) const = default;
};

// The configuration with the most samples; among equal counts the last one offered. None offered
// is an error.
[[nodiscard]] Result<GlConfig> pick_gl_config(std::span<const GlConfig> offered);

// What each failing step of the creation reports. A step that has a reason from SDL appends it to
// its text; a failure to start video puts `video` before its message.
struct GuiWindowTexts {
  std::string video;
  std::string window;
  std::string context;  // Small only: Desktop reports pick_gl_config's error
  std::string current;
  std::string input;
  std::string painter;
};

// The texts of a small window, named by what it is ("弹框", "关于面板").
[[nodiscard]] GuiWindowTexts small_window_texts(std::string_view name);

// A window is laid out in points. It opens at the desktop's scale: width x height points make
// as many times more pixels, its ImGui context lays out in points (io.DisplaySize) and draws at
// the scale (io.DisplayFramebufferScale), and the mouse reaches it in points.
struct GuiWindowSpec {
  const char* title = "";
  int width = 0;     // points
  int height = 0;    // points
  Uint32 flags = 0;  // added to SDL_WINDOW_OPENGL and SDL_WINDOW_ALLOW_HIGHDPI
  GlChoice gl = GlChoice::Small;
  GuiWindowTexts texts;
  // The input method's candidate box follows ImGui's text cursor.
  bool ime_follows_cursor = false;
  // Runs with the new ImGui context current, before the backends start: fonts, style, user data.
  // It gets the window's scale, at which its fonts are rasterised (build_fonts).
  std::function<void(float scale)> setup;
};

// Builds the atlas of fonts that were added at their sizes in points: each is rasterised at
// `scale` times its size, sharp on the window's pixels, and measured in points again, so that
// text lays out in points as every other size does. Each font draws a character that none of its
// faces holds as a box (build_with_missing_glyph_boxes).
bool build_fonts(ImFontAtlas& atlas, float scale);

// The one context guard: makes the given ImGui context (and GL context, when given) current for
// one scope and the ones current before it current again afterwards. GL is switched only when
// another context is current, and put back only when one was current before and another one is
// current at the end.
class ContextGuard {
 public:
  explicit ContextGuard(ImGuiContext* gui, SDL_Window* window = nullptr, SDL_GLContext gl = nullptr);
  ~ContextGuard();
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;

 private:
  ImGuiContext* gui_;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
};

class GuiWindow {
 public:
  // Video, the window, the GL context by spec.gl (made current, swap interval 1), the GL
  // functions the host calls, the ImGui context (no settings or log file) with spec.setup, then
  // the input translator and the painter. The caller's contexts are current again on return. On
  // failure everything built so far is released, and the error is the failing step's text.
  [[nodiscard]] static Result<std::unique_ptr<GuiWindow>> create(const GuiWindowSpec& spec);
  ~GuiWindow();
  GuiWindow(const GuiWindow&) = delete;
  GuiWindow& operator=(const GuiWindow&) = delete;

  // With the window's contexts current, the painter and then the input translator shut down;
  // then the ImGui context, the GL context and the window are destroyed (with the last GL window
  // SDL lets go of the GL library) and the freed heap goes back to the system. Safe to call
  // twice.
  void destroy();

  // The window's contexts for one scope.
  [[nodiscard]] ContextGuard make_current() const { return ContextGuard(gui_, window_, gl_); }

  // One frame: the caller holds make_current() from begin_frame to end_frame, with its own
  // ImGui::NewFrame ... ImGui::Render between them. end_frame clears the drawable to `clear`,
  // paints the draw data and swaps; it keeps a copy of the frame for repaint(). A frame that the
  // caller knows to show `unchanged` what the last one showed is not painted while the window
  // still shows that picture: the window keeps it (an exposure paints it again at once).
  void begin_frame();
  void end_frame(ImDrawData* draw_data, const ImVec4& clear, bool unchanged = false);

  // Paints the last frame again, taking no input and running no GUI pass (also while the
  // window's ImGui context is inside a frame): what a window shows while a modal alert keeps the
  // loop from drawing it. Without a frame to show since the fonts were replaced, only the clear
  // colour.
  void repaint();

  // Hands an event to the input translator; key, text and mouse button events and the window's
  // focus changes go through the window's key feed (see key_feed.h). An exposure paints the last
  // frame again at once.
  void process_event(const SDL_Event& event);
  // Input events wait for a coming frame.
  [[nodiscard]] bool input_waiting() const { return key_feed_.waiting(); }
  // What the input that the frame begun last takes changes by itself.
  [[nodiscard]] InputEffect input_taken() const { return key_feed_.taken(); }
  // Called with each key press as it goes into the window's GUI; a press it answers true for
  // stays out of the GUI.
  void set_key_press_listener(KeyFeed::PressListener listener) { key_feed_.set_press_listener(std::move(listener)); }

  // Between frames, after this window's atlas was replaced: the font texture is uploaded again,
  // the atlas's pixels dropped and the freed heap handed back.
  void reload_font_texture();

  void show();  // and raised
  void minimize();
  void restore();

  // A length in points as SDL's window units (sizes and positions of SDL windows).
  [[nodiscard]] int units(float points) const;

  [[nodiscard]] SDL_Window* window() const { return window_; }
  [[nodiscard]] WindowId id() const { return id_; }
  [[nodiscard]] ImGuiContext* gui() const { return gui_; }
  [[nodiscard]] const GlConfig& gl_config() const { return gl_config_; }
  // Frames drawn so far, and those of them that were painted.
  [[nodiscard]] std::uint64_t frames() const { return frames_; }
  [[nodiscard]] std::uint64_t painted() const { return painted_; }

  struct GlFunctions;
  struct LastFrame;

 private:
  GuiWindow();
  Result<void> open_window(const GuiWindowSpec& spec);
  Result<void> create_desktop_context(const GuiWindowTexts& texts);
  Result<void> create_small_context(const GuiWindowSpec& spec);
  void paint(ImDrawData* draw_data, const ImVec4& clear);

  SDL_Window* window_ = nullptr;
  WindowId id_ = 0;
  // SDL's window units per point (the desktop's scale on X11, where they are pixels; 1 where SDL
  // scales windows itself), and pixels per point.
  float units_per_point_ = 1;
  float scale_ = 1;
  SDL_GLContext gl_ = nullptr;
  GlConfig gl_config_;
  const char* glsl_ = "#version 130";
  std::unique_ptr<GlFunctions> functions_;
  ImGuiContext* gui_ = nullptr;
  bool input_ready_ = false;
  bool painter_ready_ = false;
  std::uint64_t frames_ = 0;
  std::uint64_t painted_ = 0;
  KeyFeed key_feed_;
  std::unique_ptr<LastFrame> last_frame_;
};

// Repaints the window of this id from its last frame (GuiWindow::repaint), when it is one of the
// host's windows.
void repaint_window(WindowId window);

}  // namespace vesk::platform
