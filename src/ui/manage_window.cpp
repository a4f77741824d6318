#include "ui/manage_window.h"

#include <chrono>
#include <string_view>

#include <fmt/format.h>
#include <imgui.h>

#include "core/log.h"
#include "core/thread.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/event_loop.h"
#include "platform/wake.h"
#include "ui/manage/clipboard.h"
#include "ui/manage/job_results.h"
#include "ui/manage/manage_frame.h"
#include "ui/manage/window_config.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

// The open management window's SDL window, for the application menu's Hide and Show All
// (main thread).
thread_local SDL_Window* OPEN_MANAGE_WINDOW = nullptr;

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

Result<std::unique_ptr<ManageWindow>> create_manage_window(platform::EventLoop& /*loop*/, const StoredConfig& config,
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
  // The window's own shortcuts take the presses as they go into the GUI, behind every key typed
  // before them: the clipboard's at once, the others in the frame the fields see them.
  w->gui_->set_key_press_listener([&window](const SDL_KeyboardEvent& press) {
    if (!window.app_) return false;
    if (take_clipboard_shortcut(*window.app_, platform::keyboard_input_of(press))) return true;
    window.app_->keys.push(key_press_of(press));
    return false;
  });

  const auto current = w->gui_->make_current();
  platform::Application::shared().watch_appearance();
  w->app_.emplace(ManageApp::create(config, first_run, std::move(options.services)));
  return w;
}

std::unique_ptr<ManageWindow> open_manage_window(platform::EventLoop& loop, const StoredConfig& config, bool first_run,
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

bool take_clipboard_shortcut(ManageApp& app, const platform::KeyboardInput& key) {
  const char shortcut = clipboard_shortcut(key);
  if (shortcut == 0 || !content_shortcuts_enabled(app)) return false;
  return shortcut == 'v' ? import_from_clipboard(app) : export_selected_profile(app);
}

bool manage_window_event(ManageWindow& window, platform::EventLoop& loop, const platform::WindowEvent& event) {
  if (!window.live()) return false;
  ManageApp& app = window.app();
  const auto current = window.gui_->make_current();

  if (const auto* key = std::get_if<platform::KeyboardInput>(&event.kind)) {
    // The application menu's key equivalents act in every window of the program.
    if (platform::Application::shared().perform_key_equivalent(*key)) {
      loop.request_redraw(window.id());
      return false;
    }
    // A press reaches the window's own shortcuts as it goes into the GUI (the key feed's
    // listener); one with no SDL event behind it goes there directly.
    if (key->pressed && !event.raw && !take_clipboard_shortcut(app, *key)) {
      app.keys.push(KeyPress{key->logical_key.code, key->scancode, key->repeat, key->modifiers});
    }
  }

  if (event.raw) {
    window.gui_->process_event(*event.raw);
    if (event.raw->type == SDL_WINDOWEVENT && event.raw->window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
      restart_cursor_blink();
    }
  }

  if (std::holds_alternative<platform::CloseRequested>(event.kind)) return true;
  if (std::holds_alternative<platform::RedrawRequested>(event.kind)) {
    render_frame(window, loop);
    return false;
  }
  // Keys, text, mouse buttons and the window's focus changes ask for the frame that takes them,
  // unless they change nothing shown; the frames that follow are known once they go in
  // (render_frame).
  if (event.raw && platform::KeyFeed::takes(*event.raw)) {
    if (platform::KeyFeed::effect_of(*event.raw) != platform::InputEffect::Unseen &&
        window_presence(window.os_window()).shown) {
      loop.request_redraw(window.id());
    }
    return false;
  }
  // Every other event may change what the window shows, also those the translator takes no
  // note of (ImGui reads the pointer's position when a frame begins). A resize needs nothing
  // more: the drawable follows the window and each frame reads its size.
  request_frames(window, loop);
  return false;
}

void request_frames(ManageWindow& window, platform::EventLoop& loop) {
  if (window.schedule_.change(window_presence(window.os_window()))) loop.request_redraw(window.id());
}

WindowPresence window_presence(SDL_Window* window) {
  const Uint32 flags = window != nullptr ? SDL_GetWindowFlags(window) : 0;
  return WindowPresence{
      .shown = window != nullptr && (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) == 0,
      .focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0,
  };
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
  if (check_files && take_outside_config_change(app)) changed = true;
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
  // Nobody would see it; the event that shows the window again asks for a frame.
  if (!window_presence(gui.window()).shown) return;
  const auto current = gui.make_current();

  gui.begin_frame();
  // Input that may open, close or move the focus is settled over a few frames from the one that
  // takes it, however long it waited for it.
  if (gui.input_taken() == platform::InputEffect::Settling) window.schedule_.change(window_presence(gui.window()));
  ImDrawData* draw_data = run_manage_frame(window.app());
  const std::size_t fingerprint = frame_fingerprint(draw_data);
  // A frame that shows what the window shows already (the ones that settle input, or check that
  // nothing moves any more) costs its GUI pass alone.
  gui.end_frame(draw_data, ImVec4(0.1f, 0.1f, 0.1f, 1.0f), window.schedule_.shows(fingerprint));
  window.drawn_active_id_ = window.app().active_id_cache;

  // Between two frames: fonts that arrived replace the atlas, whose texture is uploaded again.
  const WindowPresence presence = window_presence(gui.window());
  if (maintain_fonts(window, gui)) window.schedule_.change(presence);

  const NextFrame next = window.schedule_.after_frame(fingerprint, gui.input_waiting(), presence, *window.ui_);
  if (next.at_once) {
    loop.request_redraw(window.id());
  } else if (next.after) {
    loop.request_redraw_at(window.id(), loop.now() + *next.after);
  }
}

}  // namespace vesk::ui
