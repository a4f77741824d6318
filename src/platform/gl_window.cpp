/*
 * Builds a small hidden SDL window with its own GL context and ImGui context, and tears them down
 * in reverse order. GlAttributes reads seven of SDL's process-wide GL attributes when it is
 * constructed and writes them back when it is destroyed. RestoreContexts records the caller's
 * current ImGui and GL contexts and makes them current again when it ends. CurrentContexts builds
 * on it to switch to the given contexts for one scope. create must succeed before start_gui, and
 * destroy releases whatever was built.
 */
#include "platform/gl_window.h"

#include <tuple>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <fmt/format.h>
#include <imgui.h>

#include "platform/heap.h"

namespace vesk::platform {

GlAttributes::GlAttributes() {
  for (auto& a : saved_) SDL_GL_GetAttribute(a.attr, &a.value);
}

GlAttributes::~GlAttributes() {
  for (auto& a : saved_) SDL_GL_SetAttribute(a.attr, a.value);
}

RestoreContexts::RestoreContexts()
    : gui_(ImGui::GetCurrentContext()), window_(SDL_GL_GetCurrentWindow()), gl_(SDL_GL_GetCurrentContext()) {}

RestoreContexts::~RestoreContexts() {
  ImGui::SetCurrentContext(gui_);
  // When the caller had no GL context current, GL is not switched back here.
  if (window_ != nullptr && gl_ != nullptr) SDL_GL_MakeCurrent(window_, gl_);
}

CurrentContexts::CurrentContexts(ImGuiContext* gui, SDL_Window* window, SDL_GLContext gl) {
  ImGui::SetCurrentContext(gui);
  if (window != nullptr && gl != nullptr) SDL_GL_MakeCurrent(window, gl);
}

Result<void> GlWindow::create(const char* title, int width, int height, Uint32 extra_flags) {
  GlAttributes keep;
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
  window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                             SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | extra_flags);
  // Every return, failing or not, runs keep's destructor, which restores the attributes set above.
  if (window_ == nullptr) return fail(fmt::format("无法创建{}窗口: {}", name_, SDL_GetError()));
  // OpenGL 3.0 where the driver has it, else 2.1; the painter's shaders follow.
  for (const auto& [major, minor, glsl] : {std::tuple{3, 0, "#version 130"}, std::tuple{2, 1, "#version 120"}}) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
    gl_ = SDL_GL_CreateContext(window_);
    if (gl_ != nullptr) {
      glsl_ = glsl;
      break;
    }
  }
  // The window stays open on this failure; destroy, run by the destructor, releases it.
  if (gl_ == nullptr) return fail(fmt::format("无法创建{}的 OpenGL 上下文: {}", name_, SDL_GetError()));
  return {};
}

Result<void> GlWindow::start_gui(const std::function<void()>& setup) {
  gui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(gui_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  if (setup) setup();
  // Each flag is set only after its backend starts, so destroy shuts down only what started.
  if (!ImGui_ImplSDL2_InitForOpenGL(window_, gl_)) return fail(fmt::format("无法初始化{}的输入处理", name_));
  input_ready_ = true;
  if (!ImGui_ImplOpenGL3_Init(glsl_)) return fail(fmt::format("无法初始化{}的绘制", name_));
  painter_ready_ = true;
  return {};
}

void GlWindow::destroy() {
  if (gui_ != nullptr) {
    // The caller's contexts come back at the closing brace, before the ImGui context is destroyed
    // below.
    CurrentContexts current(gui_, window_, gl_);
    if (painter_ready_) ImGui_ImplOpenGL3_Shutdown();
    if (input_ready_) ImGui_ImplSDL2_Shutdown();
    painter_ready_ = false;
    input_ready_ = false;
  }
  if (gui_ != nullptr) {
    if (ImGui::GetCurrentContext() == gui_) ImGui::SetCurrentContext(nullptr);
    ImGui::DestroyContext(gui_);
    gui_ = nullptr;
  }
  if (gl_ != nullptr) {
    // Unbinds the context before deleting it, so the context is no longer current when it is
    // deleted.
    if (SDL_GL_GetCurrentContext() == gl_) SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(gl_);
    gl_ = nullptr;
  }
  if (window_ != nullptr) {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    // Runs only when a window existed, so a repeated destroy does nothing here.
    release_heap();
  }
}

}  // namespace vesk::platform
