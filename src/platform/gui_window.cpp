#include "platform/gui_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <fmt/format.h>
#include <imgui.h>

#include "platform/desktop_scale.h"
#include "platform/heap.h"
#include "platform/system_fonts.h"

namespace vesk::platform {
namespace {

// SDL's GL attributes are process-wide; the ones a small window sets are put back when this ends.
class GlAttributes {
 public:
  GlAttributes() {
    for (auto& a : saved_) SDL_GL_GetAttribute(a.attr, &a.value);
  }
  ~GlAttributes() {
    for (auto& a : saved_) SDL_GL_SetAttribute(a.attr, a.value);
  }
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

// The template every desktop configuration is asked with: RGB 8, alpha 8, depth 24, stencil 8,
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

// The painter's shading language for a desktop context: the core profiles' own versions, else
// the newest the context's OpenGL version has.
const char* glsl_version(const GlConfig& config, const unsigned char* gl_version_text) {
  if (config.core_profile)
    return config.major > 4 || (config.major == 4 && config.minor >= 1) ? "#version 410 core" : "#version 150";
  int major = 0;
  int minor = 0;
  if (gl_version_text != nullptr) std::sscanf(reinterpret_cast<const char*>(gl_version_text), "%d.%d", &major, &minor);
  return major >= 3 ? "#version 130" : "#version 120";
}

// The GuiWindow of an SDL window, for ImGui's callbacks that name no window.
constexpr const char* WINDOW_DATA = "vesk.gui_window";

template <class F>
bool load(F& fn, const char* name) {
  fn = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  return fn != nullptr;
}

// The host's windows that are there, for repaint_window (main thread). Never destroyed: a window
// kept in a thread-local or static slot elsewhere may go after it when the process ends.
std::vector<GuiWindow*>& live_windows() {
  static auto* const windows = new std::vector<GuiWindow*>();
  return *windows;
}

// Copies the buffer, reusing the room the copy already has.
template <class T>
void copy_into(ImVector<T>& to, const ImVector<T>& from) {
  to.resize(from.Size);
  if (from.Size > 0) std::memcpy(to.Data, from.Data, static_cast<std::size_t>(from.Size) * sizeof(T));
}

}  // namespace

// A copy of the last frame's draw lists and clear colour; its draw data points into the copies.
struct GuiWindow::LastFrame {
  std::vector<std::unique_ptr<ImDrawList>> lists;
  std::vector<ImDrawList*> pointers;
  ImDrawData data;
  ImVec4 clear;
  bool valid = false;

  void keep(const ImDrawData& from, const ImVec4& clear_colour) {
    clear = clear_colour;
    while (lists.size() < static_cast<std::size_t>(from.CmdListsCount)) {
      lists.push_back(std::make_unique<ImDrawList>(nullptr));
    }
    pointers.clear();
    for (int i = 0; i < from.CmdListsCount; ++i) {
      ImDrawList& list = *lists[static_cast<std::size_t>(i)];
      copy_into(list.CmdBuffer, from.CmdLists[i]->CmdBuffer);
      copy_into(list.IdxBuffer, from.CmdLists[i]->IdxBuffer);
      copy_into(list.VtxBuffer, from.CmdLists[i]->VtxBuffer);
      list.Flags = from.CmdLists[i]->Flags;
      pointers.push_back(&list);
    }
    data = from;
    data.CmdLists = pointers.data();
    valid = true;
  }
};

// The GL functions the host calls itself, through SDL's loader (the painter loads its own).
struct GuiWindow::GlFunctions {
  void(APIENTRY* clear_color)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
  void(APIENTRY* clear)(GLbitfield) = nullptr;
  void(APIENTRY* viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
  const GLubyte*(APIENTRY* get_string)(GLenum) = nullptr;

  bool load_all() {
    return load(clear_color, "glClearColor") && load(clear, "glClear") && load(viewport, "glViewport") &&
           load(get_string, "glGetString");
  }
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

bool build_fonts(ImFontAtlas& atlas, float scale) {
  if (scale == 1) return build_with_missing_glyph_boxes(atlas, scale);
  for (ImFontConfig& config : atlas.ConfigData) config.SizePixels *= scale;
  const bool built = build_with_missing_glyph_boxes(atlas, scale);
  for (ImFontConfig& config : atlas.ConfigData) config.SizePixels /= scale;
  if (!built) return false;
  for (ImFont* font : atlas.Fonts) {
    font->FontSize /= scale;
    font->Ascent /= scale;
    font->Descent /= scale;
    for (ImFontGlyph& g : font->Glyphs) {
      g.X0 /= scale;
      g.Y0 /= scale;
      g.X1 /= scale;
      g.Y1 /= scale;
      g.AdvanceX /= scale;
    }
    font->BuildLookupTable();
  }
  return true;
}

GuiWindowTexts small_window_texts(std::string_view name) {
  return GuiWindowTexts{
      .video = "",
      .window = fmt::format("无法创建{}窗口: ", name),
      .context = fmt::format("无法创建{}的 OpenGL 上下文: ", name),
      .current = fmt::format("无法使用{}的 OpenGL 上下文: ", name),
      .input = fmt::format("无法初始化{}的输入处理", name),
      .painter = fmt::format("无法初始化{}的绘制", name),
  };
}

ContextGuard::ContextGuard(ImGuiContext* gui, SDL_Window* window, SDL_GLContext gl) : gui_(ImGui::GetCurrentContext()) {
  ImGui::SetCurrentContext(gui);
  // Without a GL context SDL is not asked at all: the fonts' headless users have no video.
  if (window == nullptr || gl == nullptr) return;
  window_ = SDL_GL_GetCurrentWindow();
  gl_ = SDL_GL_GetCurrentContext();
  if (window != window_ || gl != gl_) SDL_GL_MakeCurrent(window, gl);
}

ContextGuard::~ContextGuard() {
  ImGui::SetCurrentContext(gui_);
  if (window_ == nullptr || gl_ == nullptr) return;
  if (SDL_GL_GetCurrentWindow() != window_ || SDL_GL_GetCurrentContext() != gl_) SDL_GL_MakeCurrent(window_, gl_);
}

GuiWindow::GuiWindow() : functions_(std::make_unique<GlFunctions>()), last_frame_(std::make_unique<LastFrame>()) {}

GuiWindow::~GuiWindow() { destroy(); }

Result<void> GuiWindow::open_window(const GuiWindowSpec& spec) {
  units_per_point_ = window_units_per_point();
  window_ = SDL_CreateWindow(spec.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             units(static_cast<float>(spec.width)), units(static_cast<float>(spec.height)),
                             SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | spec.flags);
  if (window_ == nullptr) return fail(spec.texts.window + SDL_GetError());
  id_ = SDL_GetWindowID(window_);
  SDL_SetWindowData(window_, WINDOW_DATA, this);
  // Where SDL scales the window itself, its drawable has more pixels than it has units.
  int width = 0;
  int pixels = 0;
  SDL_GetWindowSize(window_, &width, nullptr);
  SDL_GL_GetDrawableSize(window_, &pixels, nullptr);
  scale_ = units_per_point_ * (width > 0 ? static_cast<float>(pixels) / static_cast<float>(width) : 1.0f);
  return {};
}

int GuiWindow::units(float points) const { return static_cast<int>(std::lround(points * units_per_point_)); }

Result<void> GuiWindow::create_desktop_context(const GuiWindowTexts& texts) {
  // The first configuration the driver grants is the one offered.
  std::vector<GlConfig> offered;
  for (const auto& [core, major, minor] : {std::tuple{true, 4, 1}, std::tuple{true, 3, 2}, std::tuple{false, 0, 0}}) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, core ? SDL_GL_CONTEXT_PROFILE_CORE : 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, core ? major : 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, core ? minor : 1);
    if (SDL_GLContext gl = SDL_GL_CreateContext(window_)) {
      gl_ = gl;
      offered.push_back(granted_config(core, major, minor));
      break;
    }
  }
  VESK_TRY(gl_config_, pick_gl_config(offered));
  if (SDL_GL_MakeCurrent(window_, gl_) != 0) return fail(texts.current + SDL_GetError());
  SDL_GL_SetSwapInterval(1);
  if (!functions_->load_all()) return fail("无法加载 OpenGL 函数");
  const GLubyte* version = functions_->get_string(GL_VERSION);
  if (gl_config_.major == 0) {
    std::sscanf(reinterpret_cast<const char*>(version), "%d.%d", &gl_config_.major, &gl_config_.minor);
  }
  glsl_ = glsl_version(gl_config_, version);
  return {};
}

Result<void> GuiWindow::create_small_context(const GuiWindowSpec& spec) {
  {
    GlAttributes keep;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    VESK_TRY_VOID(open_window(spec));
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
    if (gl_ == nullptr) return fail(spec.texts.context + SDL_GetError());
  }
  if (SDL_GL_MakeCurrent(window_, gl_) != 0) return fail(spec.texts.current + SDL_GetError());
  SDL_GL_SetSwapInterval(1);
  if (!functions_->load_all()) return fail("无法加载 OpenGL 函数");
  return {};
}

Result<std::unique_ptr<GuiWindow>> GuiWindow::create(const GuiWindowSpec& spec) {
  if (auto video = ensure_video(); !video) {
    if (spec.texts.video.empty()) return fail(video.error());
    return fail(spec.texts.video + video.error().message());
  }
  // Creating contexts makes them current: the caller's come back when this returns (the guard is
  // declared before the window, so that a failure releases the window first).
  const ContextGuard caller(ImGui::GetCurrentContext(), SDL_GL_GetCurrentWindow(), SDL_GL_GetCurrentContext());
  std::unique_ptr<GuiWindow> w(new GuiWindow());
  if (spec.gl == GlChoice::Desktop) {
    apply_gl_template();
    VESK_TRY_VOID(w->open_window(spec));
    VESK_TRY_VOID(w->create_desktop_context(spec.texts));
  } else {
    VESK_TRY_VOID(w->create_small_context(spec));
  }

  w->gui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(w->gui_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  if (spec.ime_follows_cursor) {
    // ImGui names the text cursor's place in points; ImGui's frame has this window's GL current.
    io.ImeSetInputScreenPosFn = [](int x, int y) {
      const auto* self = static_cast<const GuiWindow*>(SDL_GetWindowData(SDL_GL_GetCurrentWindow(), WINDOW_DATA));
      SDL_Rect r = self != nullptr
                       ? SDL_Rect{self->units(static_cast<float>(x)), self->units(static_cast<float>(y)), 1, 1}
                       : SDL_Rect{x, y, 1, 1};
      SDL_SetTextInputRect(&r);
    };
  }
  if (spec.setup) spec.setup(w->scale_);
  if (!ImGui_ImplSDL2_InitForOpenGL(w->window_, w->gl_)) return fail(spec.texts.input);
  w->input_ready_ = true;
  if (!ImGui_ImplOpenGL3_Init(w->glsl_)) return fail(spec.texts.painter);
  w->painter_ready_ = true;
  live_windows().push_back(w.get());
  return w;
}

void GuiWindow::destroy() {
  std::erase(live_windows(), this);
  last_frame_->valid = false;
  if (gui_ != nullptr) {
    const ContextGuard current(gui_, window_, gl_);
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
    if (SDL_GL_GetCurrentContext() == gl_) SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(gl_);
    gl_ = nullptr;
  }
  if (window_ != nullptr) {
    SDL_SetWindowData(window_, WINDOW_DATA, nullptr);
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    // The window's heap (atlas, draw lists, the driver's buffers) goes back to the system rather
    // than staying resident in the tray.
    release_heap();
  }
}

void GuiWindow::begin_frame() {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  // After the translator, which reads the mouse as it is now: the feed's buttons are the events'.
  key_feed_.begin_frame();
  // The translator speaks SDL's window units; ImGui lays out in points. It sets the display's
  // size every frame and its framebuffer scale only while the window has a size.
  if (units_per_point_ == 1) return;
  ImGuiIO& io = ImGui::GetIO();
  const float u = units_per_point_;
  if (io.DisplaySize.x > 0 && io.DisplaySize.y > 0) {
    io.DisplaySize = ImVec2(io.DisplaySize.x / u, io.DisplaySize.y / u);
    io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * u, io.DisplayFramebufferScale.y * u);
  }
  if (ImGui::IsMousePosValid()) io.MousePos = ImVec2(io.MousePos.x / u, io.MousePos.y / u);
}

void GuiWindow::paint(ImDrawData* draw_data, const ImVec4& clear) {
  int width = 0;
  int height = 0;
  SDL_GL_GetDrawableSize(window_, &width, &height);
  functions_->viewport(0, 0, width, height);
  functions_->clear_color(clear.x, clear.y, clear.z, clear.w);
  functions_->clear(GL_COLOR_BUFFER_BIT);
  if (draw_data != nullptr) ImGui_ImplOpenGL3_RenderDrawData(draw_data);
  SDL_GL_SwapWindow(window_);
}

void GuiWindow::end_frame(ImDrawData* draw_data, const ImVec4& clear, bool unchanged) {
  ++frames_;
  // The window shows this picture already (its kept copy is what repaints it), unless the fonts'
  // texture was replaced since.
  const ImVec4& kept = last_frame_->clear;
  if (unchanged && last_frame_->valid && kept.x == clear.x && kept.y == clear.y && kept.z == clear.z &&
      kept.w == clear.w) {
    return;
  }
  paint(draw_data, clear);
  if (draw_data != nullptr) last_frame_->keep(*draw_data, clear);
  ++painted_;
}

void GuiWindow::repaint() {
  if (gui_ == nullptr || !painter_ready_ || frames_ == 0) return;
  const ContextGuard current(gui_, window_, gl_);
  paint(last_frame_->valid ? &last_frame_->data : nullptr, last_frame_->clear);
}

void repaint_window(WindowId window) {
  for (GuiWindow* w : live_windows()) {
    if (w->id() == window) w->repaint();
  }
}

void GuiWindow::process_event(const SDL_Event& event) {
  const ContextGuard current(gui_, window_, gl_);
  if (KeyFeed::takes(event)) {
    key_feed_.push(event);
    return;
  }
  // Uncovered or shown again (also after being minimised): the last picture at once, before the
  // frame that draws the current one.
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) repaint();
  ImGui_ImplSDL2_ProcessEvent(&event);
}

void GuiWindow::reload_font_texture() {
  const ContextGuard current(gui_, window_, gl_);
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  ImGui::GetIO().Fonts->ClearTexData();
  // The kept frame names the old texture.
  last_frame_->valid = false;
  // The bake's working memory was freed on the font thread's arena and the atlas copy here;
  // hand it back to the system rather than keep it resident for the window's life.
  release_heap();
}

void GuiWindow::show() {
  SDL_ShowWindow(window_);
  SDL_RaiseWindow(window_);
}

void GuiWindow::minimize() {
  if (window_ != nullptr) SDL_MinimizeWindow(window_);
}

void GuiWindow::restore() {
  if (window_ != nullptr) SDL_RestoreWindow(window_);
}

}  // namespace vesk::platform
