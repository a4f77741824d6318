// A small window of the program's own drawn with Dear ImGui: its SDL window, its GL context (3.0
// where the driver has it, else 2.1), its own ImGui context with the SDL and OpenGL 3 backends, and
// their teardown; and the savers that leave SDL's process-wide GL attributes and the caller's
// current ImGui/GL contexts as they were.
#pragma once

#include <functional>
#include <string>

#include <SDL.h>

#include "core/error.h"

struct ImGuiContext;

namespace vesk::platform {

// SDL's GL attributes are process-wide; the ones a window sets are put back when this ends.
class GlAttributes {
 public:
  GlAttributes();
  ~GlAttributes();
  GlAttributes(const GlAttributes&) = delete;
  GlAttributes& operator=(const GlAttributes&) = delete;

 private:
  struct Saved {
    SDL_GLattr attr;
    int value;
  };
  Saved saved_[7] = {{SDL_GL_CONTEXT_MAJOR_VERSION, 0}, {SDL_GL_CONTEXT_MINOR_VERSION, 0},
                     {SDL_GL_CONTEXT_PROFILE_MASK, 0},  {SDL_GL_CONTEXT_FLAGS, 0},
                     {SDL_GL_DOUBLEBUFFER, 0},          {SDL_GL_DEPTH_SIZE, 0},
                     {SDL_GL_STENCIL_SIZE, 0}};
};

// The caller's ImGui and GL contexts, made current again when this ends.
class RestoreContexts {
 public:
  RestoreContexts();
  ~RestoreContexts();
  RestoreContexts(const RestoreContexts&) = delete;
  RestoreContexts& operator=(const RestoreContexts&) = delete;

 private:
  ImGuiContext* gui_;
  SDL_Window* window_;
  SDL_GLContext gl_;
};

// The given ImGui and GL contexts current for one scope, the previous ones back after.
class CurrentContexts : RestoreContexts {
 public:
  CurrentContexts(ImGuiContext* gui, SDL_Window* window, SDL_GLContext gl);
};

// The window and its contexts. `name` goes into the error texts ("无法创建{name}窗口: ...").
class GlWindow {
 public:
  explicit GlWindow(std::string name) : name_(std::move(name)) {}
  ~GlWindow() { destroy(); }
  GlWindow(const GlWindow&) = delete;
  GlWindow& operator=(const GlWindow&) = delete;

  // The hidden window (SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | extra_flags) and its GL context,
  // double-buffered without depth or stencil; SDL's GL attributes are as before afterwards. The
  // context is not made current.
  Result<void> create(const char* title, int width, int height, Uint32 extra_flags);
  // The ImGui context, made current, without settings or log files; `setup` adds fonts and style
  // before the backends start. Needs the GL context current.
  Result<void> start_gui(const std::function<void()>& setup);
  // Backends shut down with the window's contexts current (the previous ones back after), then
  // the ImGui context, the GL context and the window are destroyed and the freed heap goes back
  // to the system. Safe to call more than once.
  void destroy();

  [[nodiscard]] SDL_Window* window() const { return window_; }
  [[nodiscard]] SDL_GLContext gl() const { return gl_; }
  [[nodiscard]] ImGuiContext* gui() const { return gui_; }
  [[nodiscard]] const char* glsl() const { return glsl_; }

 private:
  std::string name_;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  const char* glsl_ = "#version 130";
  ImGuiContext* gui_ = nullptr;
  bool input_ready_ = false;
  bool painter_ready_ = false;
};

}  // namespace vesk::platform
