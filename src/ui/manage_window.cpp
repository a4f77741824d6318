#include "ui/manage_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/log.h"
#include "core/thread.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/event_loop.h"
#include "platform/wake.h"
#include "ui/manage/clipboard.h"
#include "ui/manage/job_results.h"
#include "ui/manage/manage_frame.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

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
  const float frame[6] = {draw_data->DisplayPos.x,  draw_data->DisplayPos.y,       draw_data->DisplaySize.x,
                          draw_data->DisplaySize.y, draw_data->FramebufferScale.x, draw_data->FramebufferScale.y};
  mix(h, frame, 6);
  for (int i = 0; i < draw_data->CmdListsCount; ++i) {
    const ImDrawList* list = draw_data->CmdLists[i];
    mix(h, list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size));
    mix(h, list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      const std::uintptr_t fields[5] = {reinterpret_cast<std::uintptr_t>(cmd.TextureId), cmd.VtxOffset, cmd.IdxOffset,
                                        cmd.ElemCount, reinterpret_cast<std::uintptr_t>(cmd.UserCallback)};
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
    if (w->Active &&
        (w->HiddenFramesCanSkipItems > 0 || w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesForRenderOnly > 0)) {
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

ManageWindow::~ManageWindow() { destroy_gl(); }

void ManageWindow::destroy_gl() {
  if (!gui_) return;
  if (OPEN_MANAGE_WINDOW != nullptr && OPEN_MANAGE_WINDOW == gui_->window()) OPEN_MANAGE_WINDOW = nullptr;
  gui_->destroy();
}

namespace {

// The window's texts for each step of the host's creation.
platform::GuiWindowTexts manage_window_texts() {
  return platform::GuiWindowTexts{
      .video = "创建窗口失败: ",
      .window = "创建窗口失败: ",
      .context = "",
      .current = "",
      .input = "无法初始化窗口的输入处理",
      .painter = "无法初始化窗口的 OpenGL 绘制",
  };
}

}  // namespace

Result<std::unique_ptr<ManageWindow>> create_manage_window(platform::EventLoop& /*loop*/, const LoadedConfig& config,
                                                           bool first_run, ManageWindowOptions options) {
  std::unique_ptr<ManageWindow> w(new ManageWindow());
  ManageWindow& window = *w;
  // The GUI context starts on the built-in font until the font job's bake is in.
  VESK_TRY(w->gui_, platform::GuiWindow::create({
                        .title = MANAGE_WINDOW_TITLE,
                        .width = MANAGE_WINDOW_WIDTH,
                        .height = MANAGE_WINDOW_HEIGHT,
                        .gl = platform::GlChoice::Desktop,
                        .texts = manage_window_texts(),
                        .ime_follows_cursor = true,
                        .setup =
                            [&](float scale) {
                              window.fonts_ = std::make_unique<FontSet>(ImGui::GetCurrentContext());
                              window.ui_ = std::make_unique<UiContext>();
                              window.ui_->fonts = window.fonts_.get();
                              ImGui::GetIO().UserData = window.ui_.get();
                              setup_fast_fonts();
                              GlyphRequest glyphs = initial_glyph_request(config.profiles);
                              glyphs.scale = scale;
                              // A finished bake wakes the loop, which installs it between two frames.
                              window.fonts_->start(options.fonts, std::move(glyphs), [](ThreadBody job) {
                                return spawn_detached([job = std::move(job)]() mutable {
                                  job();
                                  platform::wake_event_loop();
                                });
                              });
                            },
                    }));
  OPEN_MANAGE_WINDOW = w->gui_->window();

  const auto current = w->gui_->make_current();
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
  if (auto activated = activate(**created); !activated)
    log::error(T::ui, "激活窗口失败: {}", activated.error().message());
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
  if (!window.live()) return false;
  ManageApp& app = window.app();
  const auto current = window.gui_->make_current();

  if (const auto* key = std::get_if<platform::KeyboardInput>(&event.kind)) {
    // Ctrl+V and Ctrl+C act on the clipboard while neither the sheet nor a dialog is up; a press
    // they handle never reaches the GUI.
    if (const char shortcut = clipboard_shortcut(*key); shortcut != 0 && content_shortcuts_enabled(app)) {
      const bool handled = shortcut == 'v' ? import_from_clipboard(app) : export_selected_profile(app);
      if (handled) {
        loop.request_redraw(window.id());
        return false;
      }
    }
    // The application menu's key equivalents act in every window of the program.
    if (platform::Application::shared().perform_key_equivalent(*key)) {
      loop.request_redraw(window.id());
      return false;
    }
    if (key->pressed) app.keys.push(KeyPress{key->logical_key.code, key->scancode, key->repeat, key->modifiers});
  }

  if (event.raw) window.gui_->process_event(*event.raw);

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
  loop.request_redraw(window.id());
}

namespace {

// Installs a bake that has arrived (and starts one for characters noted since); true when the
// atlas was replaced. Between frames.
bool maintain_fonts(ManageWindow& window, platform::GuiWindow& gui) {
  if (!window.fonts().maintain()) return false;
  gui.reload_font_texture();
  return true;
}

}  // namespace

void manage_window_before_wait(ManageWindow& window, platform::EventLoop& loop, bool check_files) {
  if (!window.live()) return;
  ManageApp& app = window.app();
  bool changed = background_result_waiting(app) || app.active_id_cache != window.drawn_active_id_ ||
                 (app.services.is_dark_mode && app.services.is_dark_mode() != app.dark);
  if (check_files && check_settings_file(app)) changed = true;
  if (window.fonts().bake_arrived()) {
    const auto current = window.gui_->make_current();
    if (maintain_fonts(window, *window.gui_)) changed = true;
  }
  if (changed) request_frames(window, loop);
}

void render_frame(ManageWindow& window, platform::EventLoop& loop) {
  if (!window.live()) return;
  platform::GuiWindow& gui = *window.gui_;
  const auto current = gui.make_current();

  gui.begin_frame();
  ImDrawData* draw_data = run_manage_frame(window.app());
  gui.end_frame(draw_data, ImVec4(0.1f, 0.1f, 0.1f, 1.0f));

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
  const bool new_fonts = maintain_fonts(window, gui);

  if (new_fonts) window.settle_frames_ = std::max(window.settle_frames_, SETTLE_FRAMES);
  if (window.settle_frames_ > 0 || differs || gui_wants_next_frame() ||
      (after && *after == std::chrono::steady_clock::duration::zero())) {
    loop.request_redraw(window.id());
  } else if (after) {
    loop.request_redraw_at(window.id(), loop.now() + *after);
  }
}

}  // namespace vesk::ui
