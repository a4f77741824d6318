// Fixtures of the window tests: services that run every background job at once (or keep it for
// later), and an ImGui context with a built font atlas and no GL, on which whole frames of the
// window run and the mouse can be moved and clicked, at a point or on a widget named by its id.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "support/temp_home.h"
#include "ui/fonts.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/manage_frame.h"
#include "ui/manage/ui_context.h"
#include "ui/manage/window_clock.h"

namespace vesk::testing {

// ---------------- the world on disk ----------------

inline LoadedConfig config_of(std::vector<Profile> profiles, std::optional<std::string> active = std::nullopt) {
  LoadedConfig c;
  c.profiles = std::move(profiles);
  c.active = std::move(active);
  return c;
}

// Claude Code's settings file under the test's HOME.
inline std::filesystem::path settings_path(const TempHome& home) { return home / ".claude/settings.json"; }

inline void write_settings(const TempHome& home, const std::string& json) {
  std::filesystem::create_directories(home / ".claude");
  write_file(settings_path(home), json);
}

// A key press as the window's key queue takes it.
inline ui::KeyPress press(SDL_Keycode key, platform::Modifiers m = {}) {
  ui::KeyPress p;
  p.key = key;
  p.modifiers = m;
  return p;
}

// Everything the window asks of the program, answered by values the test sets.
struct FakeWorld {
  ui::UpdateOutcome update = std::optional<VersionInfo>{};
  Result<std::optional<DetectedSettings>> detected = std::optional<DetectedSettings>{};
  std::optional<ResidualModels> residue;
  bool dark = false;
  // Jobs not run yet (when run_jobs_at_once is false).
  std::vector<std::move_only_function<void()>> pending_jobs;
  bool run_jobs_at_once = true;
  struct Alert {
    std::string title;
    std::string text;
    bool informational;
  };
  std::vector<Alert> alerts;
  std::vector<std::string> applied_tests;
  std::vector<VersionInfo> downloads;
  std::vector<std::string> tests_started;
  // What spawn_profile_test hands out: the test keeps the senders.
  std::vector<OneshotSender<DiagnosisReport>> test_senders;

  ui::ManageServices services() {
    ui::ManageServices s;
    s.spawn = [this](ThreadBody job) -> Result<void> {
      if (run_jobs_at_once) job();
      else pending_jobs.push_back(std::move(job));
      return {};
    };
    s.check_update = [this] { return update; };
    s.detect_current_settings = [this] { return detected; };
    s.detect_residual_models = [this] { return residue; };
    s.spawn_profile_test = [this](const Profile& p) {
      tests_started.push_back(p.id);
      auto [tx, rx] = oneshot<DiagnosisReport>();
      test_senders.push_back(std::move(tx));
      return std::move(rx);
    };
    s.apply_test_result = [this](LoadedConfig&, const std::string& id, const DiagnosisReport&) {
      applied_tests.push_back(id);
    };
    s.show_ok_alert = [this](const std::string& title, const std::string& text, bool informational) {
      alerts.push_back({title, text, informational});
    };
    s.download_and_install = [this](VersionInfo info) { downloads.push_back(std::move(info)); };
    s.is_dark_mode = [this] { return dark; };
    return s;
  }

  void run_pending_jobs() {
    auto jobs = std::move(pending_jobs);
    pending_jobs.clear();
    for (auto& j : jobs) j();
  }
};

// A settable steady clock and wall clock for the window.
struct FakeClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point(std::chrono::hours(500000));

  void install(ui::WindowClock& clock) {
    clock.now = [this] { return now; };
    clock.wall = [this] { return wall; };
  }
  void advance(double seconds) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
};

inline DiagnosisReport make_report(std::string id, CheckStatus overall) {
  DiagnosisReport r;
  r.profile_id = std::move(id);
  r.profile_name = "name";
  r.overall = overall;
  return r;
}

// An ImGui context of the window's size, no GL: frames run, nothing is painted.
class HeadlessGui {
 public:
  explicit HeadlessGui(ImVec2 size = ImVec2(680, 540)) {
    previous_ = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    fonts_ = std::make_unique<ui::FontSet>(context_);
    ui_.fonts = fonts_.get();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.UserData = &ui_;
    io.DisplaySize = size;
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~HeadlessGui() {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_ == context_ ? nullptr : previous_);
  }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  // The window's own CJK face in every size, for ASCII and the program's texts, in place of
  // ImGui's built-in font: what the window measures its text with. False when the face is not
  // installed (fonts-wqy-microhei).
  [[nodiscard]] bool install_window_fonts() {
    const std::filesystem::path face = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    if (!std::filesystem::exists(face)) return false;
    ui::GlyphRequest request;
    for (auto& set : request.per_size) {
      ui::add_range(set, 0x20, 0x7E);
      set = ui::merged(set, ui::program_glyphs());
    }
    ui::FontSources sources;
    sources.cjk_paths = {face};
    fonts_->start(sources, request, [](ThreadBody job) -> Result<void> {
      job();
      return {};
    });
    return fonts_->maintain() && fonts_->full_fonts_installed();
  }

  [[nodiscard]] ImGuiContext* context() const { return context_; }
  [[nodiscard]] ui::FontSet& fonts() { return *fonts_; }
  [[nodiscard]] ImGuiIO& io() { return ImGui::GetIO(); }

  void frame(ui::ManageApp& app) { ui::run_manage_frame(app); }
  void frames(ui::ManageApp& app, int n) {
    for (int i = 0; i < n; ++i) frame(app);
  }
  void move_mouse(ImVec2 at) { io().MousePos = at; }
  // A primary click at a point: one frame pressed, one released.
  void click(ui::ManageApp& app, ImVec2 at) {
    move_mouse(at);
    frame(app);
    io().MouseDown[0] = true;
    frame(app);
    io().MouseDown[0] = false;
    frame(app);
  }

  // ---- widgets by their id ----

  // The child window `name` (as BeginChild names it) of any window; null when there is none.
  [[nodiscard]] static ImGuiWindow* child(std::string_view name) {
    for (ImGuiWindow* w : GImGui->Windows) {
      const std::string_view full(w->Name);
      const auto slash = full.rfind('/');
      if (slash == std::string_view::npos) continue;
      // "{parent}/{name}_{8 hex digits of the id}"
      const std::string_view last = full.substr(slash + 1);
      if (last.starts_with(name) && last.size() == name.size() + 9 && last[name.size()] == '_') return w;
    }
    return nullptr;
  }
  // One step of the way to a widget's id: a label, or a number given to PushID.
  struct IdPart {
    IdPart(const char* text) : label(text) {}  // NOLINT(google-explicit-constructor)
    IdPart(int n) : number(n) {}               // NOLINT(google-explicit-constructor)
    const char* label = nullptr;
    int number = 0;
  };
  // The id ImGui gives the widget labelled with the last entry of `path` in the window; the entries
  // before it are the ids pushed on the way there (PushID).
  [[nodiscard]] static ImGuiID id_in(const ImGuiWindow* window, std::initializer_list<IdPart> path) {
    ImGuiID id = window->ID;
    for (const IdPart& part : path) {
      id = part.label != nullptr ? ImHashStr(part.label, 0, id) : ImHashData(&part.number, sizeof part.number, id);
    }
    return id;
  }
  // Where the widget lies, as a frame lays it out; none when the next two frames have no such
  // widget in the window. Keyboard navigation keeps the rectangle of the widget it points at: it
  // points at this one for those frames (a second one when a popup that has just opened moved it
  // to its first item), and then back at what it pointed at before.
  std::optional<ImRect> widget_rect(ui::ManageApp& app, ImGuiWindow* window, ImGuiID id) {
    if (window == nullptr || id == 0) return std::nullopt;
    ImGuiContext& g = *GImGui;
    ImGuiWindow* const nav_window = g.NavWindow;
    const ImGuiID nav_id = g.NavId;
    const ImGuiNavLayer nav_layer = g.NavLayer;
    const ImGuiID nav_scope = g.NavFocusScopeId;
    const bool highlight_off = g.NavDisableHighlight;
    const bool hover_off = g.NavDisableMouseHover;
    std::optional<ImRect> found;
    for (int attempt = 0; attempt < 2 && !found; ++attempt) {
      ImGui::SetFocusID(id, window);
      frame(app);
      if (g.NavId == id && g.NavIdIsAlive && g.NavWindow == window) {
        found = ImGui::WindowRectRelToAbs(window, window->NavRectRel[g.NavLayer]);
      }
    }
    g.NavWindow = nav_window;
    g.NavId = nav_id;
    g.NavLayer = nav_layer;
    g.NavFocusScopeId = nav_scope;
    g.NavDisableHighlight = highlight_off;
    g.NavDisableMouseHover = hover_off;
    return found;
  }
  // A primary click in the middle of the widget; false when the next frame does not lay it out.
  [[nodiscard]] bool click_widget(ui::ManageApp& app, ImGuiWindow* window, ImGuiID id) {
    const auto rect = widget_rect(app, window, id);
    if (!rect) return false;
    click(app, rect->GetCenter());
    return true;
  }
  // Whether the widget is disabled (the mouse over it, it takes no click); none when the next frame
  // does not lay it out.
  std::optional<bool> widget_disabled(ui::ManageApp& app, ImGuiWindow* window, ImGuiID id) {
    const auto rect = widget_rect(app, window, id);
    if (!rect) return std::nullopt;
    move_mouse(rect->GetCenter());
    frame(app);
    if (GImGui->HoveredId != id) return std::nullopt;
    return GImGui->HoveredIdDisabled;
  }
  // The same for a widget of a top-level window, by its label.
  [[nodiscard]] bool click_widget(ui::ManageApp& app, const char* window_name, const char* label) {
    ImGuiWindow* w = window(window_name);
    return w != nullptr && click_widget(app, w, id_in(w, {label}));
  }

  // A widget of the edit sheet by the way to its id: the form's rows (a way that begins with
  // "edit_form_grid") lie in the sheet's scrolling area, its buttons and notice in the sheet.
  struct Widget {
    ImGuiWindow* window = nullptr;
    ImGuiID id = 0;
  };
  [[nodiscard]] static Widget sheet_widget(std::initializer_list<IdPart> path) {
    const bool in_rows =
        path.size() > 0 && path.begin()->label != nullptr && std::string_view(path.begin()->label) == "edit_form_grid";
    ImGuiWindow* w = in_rows ? child("edit_form_body") : window("edit_sheet");
    return {w, w != nullptr ? id_in(w, path) : 0};
  }
  [[nodiscard]] bool click_sheet_widget(ui::ManageApp& app, std::initializer_list<IdPart> path) {
    const Widget w = sheet_widget(path);
    return click_widget(app, w.window, w.id);
  }

  [[nodiscard]] static ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }
  [[nodiscard]] static bool active(const char* name) {
    ImGuiWindow* w = window(name);
    return w != nullptr && w->Active;
  }
  // Index of a window in ImGui's display order (back to front), -1 when absent.
  [[nodiscard]] static int display_index(const char* name) {
    ImGuiWindow* w = window(name);
    for (int i = 0; i < GImGui->Windows.Size; ++i) {
      if (GImGui->Windows[i] == w) return i;
    }
    return -1;
  }

 private:
  ImGuiContext* previous_ = nullptr;
  ImGuiContext* context_ = nullptr;
  std::unique_ptr<ui::FontSet> fonts_;
  ui::UiContext ui_;
};

}  // namespace vesk::testing
