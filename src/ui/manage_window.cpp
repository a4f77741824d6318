#include "ui/manage_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>

#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/log.h"
#include "core/thread.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/display.h"
#include "platform/event_loop.h"
#include "platform/heap.h"
#include "platform/wake.h"
#include "ui/app_menu.h"
#include "ui/clipboard.h"
#include "ui/manage/sheet.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

// The GUI context and GL context of a window current for one call, the previous ones back after.
class Current {
 public:
  Current(ImGuiContext* gui, SDL_Window* window, SDL_GLContext gl)
      : gui_(ImGui::GetCurrentContext()), window_(SDL_GL_GetCurrentWindow()), gl_(SDL_GL_GetCurrentContext()) {
    ImGui::SetCurrentContext(gui);
    if (window != nullptr && gl != nullptr && (window != window_ || gl != gl_)) SDL_GL_MakeCurrent(window, gl);
  }
  ~Current() { ImGui::SetCurrentContext(gui_); }
  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;

 private:
  ImGuiContext* gui_;
  SDL_Window* window_;
  SDL_GLContext gl_;
};

// The template every configuration is asked with: RGB 8, alpha 8, depth 24, stencil 8,
// double-buffered, no multisampling.
void apply_gl_template() {
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
}

int gl_attribute(SDL_GLattr attr) {
  int value = 0;
  SDL_GL_GetAttribute(attr, &value);
  return value;
}

GlConfig granted_config(bool core, int major, int minor) {
  GlConfig c;
  c.red_bits = gl_attribute(SDL_GL_RED_SIZE);
  c.green_bits = gl_attribute(SDL_GL_GREEN_SIZE);
  c.blue_bits = gl_attribute(SDL_GL_BLUE_SIZE);
  c.alpha_bits = gl_attribute(SDL_GL_ALPHA_SIZE);
  c.depth_bits = gl_attribute(SDL_GL_DEPTH_SIZE);
  c.stencil_bits = gl_attribute(SDL_GL_STENCIL_SIZE);
  c.samples = gl_attribute(SDL_GL_MULTISAMPLESAMPLES);
  c.double_buffer = gl_attribute(SDL_GL_DOUBLEBUFFER) != 0;
  c.core_profile = core;
  c.major = major;
  c.minor = minor;
  return c;
}

// The painter's shading language for the context: the core profiles' own versions, else the
// newest the context's OpenGL version has.
const char* glsl_version(const GlConfig& config, const unsigned char* gl_version_text) {
  if (config.core_profile) return config.major > 4 || (config.major == 4 && config.minor >= 1) ? "#version 410 core"
                                                                                                : "#version 150";
  int major = 0;
  int minor = 0;
  if (gl_version_text != nullptr) std::sscanf(reinterpret_cast<const char*>(gl_version_text), "%d.%d", &major, &minor);
  return major >= 3 ? "#version 130" : "#version 120";
}

template <class F>
bool load(F& fn, const char* name) {
  fn = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  return fn != nullptr;
}

// The open management window's SDL window, for the application menu's Hide and Show All
// (main thread).
thread_local SDL_Window* OPEN_MANAGE_WINDOW = nullptr;

// Frames drawn after an input event or another change whatever they show: ImGui needs a couple
// to settle hover, press and focus (a click is pressed in one frame and released in the next,
// what it opens is drawn in the one after), and the mouse cursor a frame asks for is applied
// when the next one begins.
constexpr int SETTLE_FRAMES = 3;

// The text cursor's blink: ImGui shows it while its timer is at most 0 or its phase within a
// 1.2 s period is at most 0.8 s.
constexpr float BLINK_PERIOD = 1.20f;
constexpr float BLINK_SHOWN = 0.80f;

template <class T>
void mix(std::size_t& h, const T* data, std::size_t count) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), count * sizeof(T));
  h = h * 1099511628211ULL ^ std::hash<std::string_view>{}(bytes);
}

// What a frame put on the screen: its draw lists (vertices, indices, clip rectangles, textures)
// and the mouse cursor it asked for.
std::size_t frame_fingerprint(const ImDrawData* draw_data) {
  std::size_t h = static_cast<std::size_t>(ImGui::GetMouseCursor()) + 1;
  if (draw_data == nullptr) return h;
  const float frame[6] = {draw_data->DisplayPos.x,       draw_data->DisplayPos.y,       draw_data->DisplaySize.x,
                          draw_data->DisplaySize.y,      draw_data->FramebufferScale.x, draw_data->FramebufferScale.y};
  mix(h, frame, 6);
  for (int i = 0; i < draw_data->CmdListsCount; ++i) {
    const ImDrawList* list = draw_data->CmdLists[i];
    mix(h, list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size));
    mix(h, list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      const std::uintptr_t fields[5] = {reinterpret_cast<std::uintptr_t>(cmd.TextureId), cmd.VtxOffset,
                                        cmd.IdxOffset, cmd.ElemCount,
                                        reinterpret_cast<std::uintptr_t>(cmd.UserCallback)};
      mix(h, &cmd.ClipRect, 1);
      mix(h, fields, 5);
    }
  }
  return h;
}

// ImGui wants the next frame whatever the last one showed: a key or mouse button is held (its
// own key repeat and drags run on frame time), or a window that sizes itself was measured
// hidden and shows in a coming frame.
bool gui_wants_next_frame() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (const bool down : g.IO.MouseDown) {
    if (down) return true;
  }
  for (int i = 0; i < SDL_NUM_SCANCODES && i < IM_ARRAYSIZE(g.IO.KeysDown); ++i) {
    // Modifiers held alone change nothing on the screen.
    if (g.IO.KeysDown[i] && (i < SDL_SCANCODE_LCTRL || i > SDL_SCANCODE_RGUI)) return true;
  }
  for (const ImGuiWindow* w : g.Windows) {
    if (w->Active && (w->HiddenFramesCanSkipItems > 0 || w->HiddenFramesCannotSkipItems > 0 ||
                      w->HiddenFramesForRenderOnly > 0)) {
      return true;
    }
  }
  return false;
}

// How soon the text cursor of the field being edited turns on or off; none while no field is.
std::optional<std::chrono::steady_clock::duration> cursor_blink_after() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (!g.IO.ConfigInputTextCursorBlink || g.ActiveId == 0 || g.InputTextState.ID != g.ActiveId) return std::nullopt;
  const float anim = g.InputTextState.CursorAnim;
  float until = 0;
  if (anim <= 0) {
    until = -anim + BLINK_SHOWN;
  } else {
    const float phase = std::fmod(anim, BLINK_PERIOD);
    until = phase <= BLINK_SHOWN ? BLINK_SHOWN - phase : BLINK_PERIOD - phase;
  }
  // Just past the turn, so that the frame drawn then shows it.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<float>(until)) +
         std::chrono::milliseconds(1);
}

}  // namespace

struct ManageWindow::GlFunctions {
  void(APIENTRY* clear_color)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
  void(APIENTRY* clear)(GLbitfield) = nullptr;
  void(APIENTRY* viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
  const GLubyte*(APIENTRY* get_string)(GLenum) = nullptr;
};

Result<GlConfig> pick_gl_config(std::span<const GlConfig> offered) {
  if (offered.empty()) return fail("系统无可用的 OpenGL 配置");
  GlConfig choice = offered.front();
  for (const GlConfig& c : offered.subspan(1)) {
    if (choice.samples > c.samples) continue;
    choice = c;
  }
  return choice;
}

ManageWindow::~ManageWindow() { destroy_gl(); }

void ManageWindow::destroy_gl() {
  if (gui_ != nullptr) {
    Current current(gui_, window_, static_cast<SDL_GLContext>(gl_context_));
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
  if (gl_context_ != nullptr) {
    if (SDL_GL_GetCurrentContext() == gl_context_) SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(gl_context_));
    gl_context_ = nullptr;
  }
  if (window_ != nullptr) {
    if (OPEN_MANAGE_WINDOW == window_) OPEN_MANAGE_WINDOW = nullptr;
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    // The window's heap (atlas, draw lists, the driver's buffers) goes back to the system rather
    // than staying resident in the tray.
    platform::release_heap();
  }
}

Result<std::unique_ptr<ManageWindow>> create_manage_window(platform::EventLoop& /*loop*/, const LoadedConfig& config,
                                                           bool first_run, ManageWindowOptions options) {
  std::unique_ptr<ManageWindow> w(new ManageWindow());

  // The window and a configuration: OpenGL 4.1 core, else 3.2 core, else the legacy profile; the
  // first one the driver grants is the one offered.
  if (auto video = platform::ensure_video(); !video) return fail("创建窗口失败: " + video.error().message());
  apply_gl_template();
  w->window_ = SDL_CreateWindow(MANAGE_WINDOW_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                MANAGE_WINDOW_WIDTH, MANAGE_WINDOW_HEIGHT, SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI);
  if (w->window_ == nullptr) return fail(fmt::format("创建窗口失败: {}", SDL_GetError()));
  w->id_ = SDL_GetWindowID(w->window_);
  OPEN_MANAGE_WINDOW = w->window_;
  std::vector<GlConfig> offered;
  for (const auto& [core, major, minor] : {std::tuple{true, 4, 1}, std::tuple{true, 3, 2}, std::tuple{false, 0, 0}}) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, core ? SDL_GL_CONTEXT_PROFILE_CORE : 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, core ? major : 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, core ? minor : 1);
    if (SDL_GLContext gl = SDL_GL_CreateContext(w->window_)) {
      w->gl_context_ = gl;
      offered.push_back(granted_config(core, major, minor));
      break;
    }
  }
  auto picked = pick_gl_config(offered);
  if (!picked) return fail(picked.error());
  w->gl_config_ = *picked;

  if (SDL_GL_MakeCurrent(w->window_, static_cast<SDL_GLContext>(w->gl_context_)) != 0) return fail(SDL_GetError());
  SDL_GL_SetSwapInterval(1);

  w->gl_ = std::make_unique<ManageWindow::GlFunctions>();
  if (!load(w->gl_->clear_color, "glClearColor") || !load(w->gl_->clear, "glClear") ||
      !load(w->gl_->viewport, "glViewport") || !load(w->gl_->get_string, "glGetString")) {
    return fail("无法加载 OpenGL 函数");
  }
  if (w->gl_config_.major == 0) {
    std::sscanf(reinterpret_cast<const char*>(w->gl_->get_string(GL_VERSION)), "%d.%d", &w->gl_config_.major,
                &w->gl_config_.minor);
  }

  // The GUI context, on the built-in font until the font job's bake is in.
  w->gui_ = ImGui::CreateContext();
  Current current(w->gui_, w->window_, static_cast<SDL_GLContext>(w->gl_context_));
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // The input method's candidate box follows the text cursor of the field being edited.
  io.ImeSetInputScreenPosFn = [](int x, int y) {
    SDL_Rect r{x, y, 1, 1};
    SDL_SetTextInputRect(&r);
  };
  w->fonts_ = std::make_unique<FontSet>(w->gui_);
  w->ui_ = std::make_unique<UiContext>();
  w->ui_->fonts = w->fonts_.get();
  io.UserData = w->ui_.get();
  setup_fast_fonts();
  // A finished bake wakes the loop, which installs it between two frames.
  w->fonts_->start(options.fonts, initial_glyph_request(config.profiles), [](ThreadBody job) {
    return spawn_detached([job = std::move(job)]() mutable {
      job();
      platform::wake_event_loop();
    });
  });

  if (!ImGui_ImplSDL2_InitForOpenGL(w->window_, w->gl_context_)) return fail("无法初始化窗口的输入处理");
  w->input_ready_ = true;
  if (!ImGui_ImplOpenGL3_Init(glsl_version(w->gl_config_, w->gl_->get_string(GL_VERSION)))) {
    return fail("无法初始化窗口的 OpenGL 绘制");
  }
  w->painter_ready_ = true;

  platform::Application::shared().watch_appearance();
  w->app_.emplace(ManageApp::create(config, first_run, std::move(options.services)));
  w->settle_frames_ = SETTLE_FRAMES;
  return w;
}

std::unique_ptr<ManageWindow> open_manage_window(platform::EventLoop& loop, const LoadedConfig& config, bool first_run,
                                                 ManageWindowOptions options) {
  auto created = create_manage_window(loop, config, first_run, std::move(options));
  if (!created) {
    log::error(T::ui, "创建配置窗口失败: {}", created.error().message());
    return nullptr;
  }
  if (auto activated = activate(**created); !activated) log::error(T::ui, "激活窗口失败: {}", activated.error().message());
  loop.request_redraw((*created)->id());
  return std::move(*created);
}

void focus_manage_window(ManageWindow& window) {
  if (auto activated = activate(window); !activated) log::error(T::ui, "激活窗口失败: {}", activated.error().message());
}

Result<void> activate(ManageWindow& window) { return platform::activate_window(window.os_window()); }

void minimize_manage_window() {
  if (OPEN_MANAGE_WINDOW != nullptr) SDL_MinimizeWindow(OPEN_MANAGE_WINDOW);
}

void restore_manage_window() {
  if (OPEN_MANAGE_WINDOW != nullptr) SDL_RestoreWindow(OPEN_MANAGE_WINDOW);
}

char clipboard_shortcut(const platform::KeyboardInput& key) {
  if (!key.pressed || !key.logical_key.is_character()) return 0;
  if (key.text.size() != 1) return 0;
  const char c = key.text[0];
  const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower != 'v' && lower != 'c') return 0;
  if (!key.modifiers.command) return 0;
  return lower;
}

bool manage_window_event(ManageWindow& window, platform::EventLoop& loop, const platform::WindowEvent& event) {
  if (window.gui_ == nullptr) return false;
  ManageApp& app = window.app();
  Current current(window.gui_, window.window_, static_cast<SDL_GLContext>(window.gl_context_));

  if (const auto* key = std::get_if<platform::KeyboardInput>(&event.kind)) {
    // Ctrl+V and Ctrl+C act on the clipboard while neither the sheet nor a dialog is up; a press
    // they handle never reaches the GUI.
    if (const char shortcut = clipboard_shortcut(*key); shortcut != 0 && content_shortcuts_enabled(app)) {
      const bool handled = shortcut == 'v' ? import_from_clipboard(app) : export_selected_profile(app);
      if (handled) {
        loop.request_redraw(window.id_);
        return false;
      }
    }
    // The application menu's key equivalents act in every window of the program.
    if (platform::Application::shared().perform_key_equivalent(*key)) {
      loop.request_redraw(window.id_);
      return false;
    }
    if (key->pressed) app.keys.push(KeyPress{key->logical_key.code, key->scancode, key->repeat, key->modifiers});
  }

  if (event.raw) ImGui_ImplSDL2_ProcessEvent(&*event.raw);

  if (std::holds_alternative<platform::CloseRequested>(event.kind)) return true;
  if (std::holds_alternative<platform::RedrawRequested>(event.kind)) {
    render_frame(window, loop);
    return false;
  }
  // Every other event may change what the window shows, also those the translator takes no
  // note of (ImGui reads the pointer's position when a frame begins). A resize needs nothing
  // more: the drawable follows the window and each frame reads its size.
  request_frames(window, loop);
  return false;
}

void request_frames(ManageWindow& window, platform::EventLoop& loop) {
  window.settle_frames_ = std::max(window.settle_frames_, SETTLE_FRAMES);
  loop.request_redraw(window.id_);
}

namespace {

// Installs a bake that has arrived (and starts one for characters noted since); true when the
// atlas was replaced. Between frames, with the window's contexts current.
bool maintain_fonts(ManageWindow& window) {
  if (!window.fonts().maintain()) return false;
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  ImGui::GetIO().Fonts->ClearTexData();
  // The bake's working memory was freed on the font thread's arena and the atlas copy here;
  // hand it back to the system rather than keep it resident for the window's life.
  platform::release_heap();
  return true;
}

}  // namespace

void manage_window_before_wait(ManageWindow& window, platform::EventLoop& loop, bool check_files) {
  if (window.gui_ == nullptr) return;
  ManageApp& app = window.app();
  bool changed = background_result_waiting(app) || app.active_id_cache != window.drawn_active_id_ ||
                 (app.services.is_dark_mode && app.services.is_dark_mode() != app.dark);
  if (check_files && check_settings_file(app)) changed = true;
  if (window.fonts().bake_arrived()) {
    Current current(window.gui_, window.window_, static_cast<SDL_GLContext>(window.gl_context_));
    if (maintain_fonts(window)) changed = true;
  }
  if (changed) request_frames(window, loop);
}

void render_frame(ManageWindow& window, platform::EventLoop& loop) {
  if (window.gui_ == nullptr) return;
  Current current(window.gui_, window.window_, static_cast<SDL_GLContext>(window.gl_context_));

  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImDrawData* draw_data = run_manage_frame(window.app());

  int width = 0;
  int height = 0;
  SDL_GL_GetDrawableSize(window.window_, &width, &height);
  window.gl_->viewport(0, 0, width, height);
  window.gl_->clear_color(0.1f, 0.1f, 0.1f, 1.0f);
  window.gl_->clear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(draw_data);
  SDL_GL_SwapWindow(window.window_);
  ++window.frames_;

  // What comes next: at once while the window settles, while this frame differs from the one
  // before (ImGui lays out from the last frame's sizes), while ImGui or a view wants it; else
  // at the moment a view or the text cursor changes by itself; else nothing until an event.
  const std::size_t fingerprint = frame_fingerprint(draw_data);
  const bool differs = fingerprint != window.drawn_fingerprint_;
  window.drawn_fingerprint_ = fingerprint;
  window.drawn_active_id_ = window.app().active_id_cache;
  if (window.settle_frames_ > 0) --window.settle_frames_;
  std::optional<std::chrono::steady_clock::duration> after = window.ui_->redraw_after;
  if (auto blink = cursor_blink_after(); blink && (!after || *blink < *after)) after = blink;

  // Between two frames: fonts that arrived replace the atlas, whose texture is uploaded again.
  const bool new_fonts = maintain_fonts(window);

  if (new_fonts) window.settle_frames_ = std::max(window.settle_frames_, SETTLE_FRAMES);
  if (window.settle_frames_ > 0 || differs || gui_wants_next_frame() ||
      (after && *after == std::chrono::steady_clock::duration::zero())) {
    loop.request_redraw(window.id_);
  } else if (after) {
    loop.request_redraw_at(window.id_, loop.now() + *after);
  }
}

}  // namespace vesk::ui
