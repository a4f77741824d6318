// The cost of a frame of the management window with 1,000 profiles in its list, under a private
// X server on the software renderer (--hardware: the machine's own GL):
//
//   content_bench [--frames=N] [--hardware]
//
// Reports, from a child process on that display:
// - whole frames of the real window (GUI pass, painting, swap), once the full fonts are in:
//   median, 95th percentile and the longest of N frames of the main view, then of N frames with
//   the edit sheet open on the first profile, and the process's CPU time per frame (the software
//   renderer's threads included: a steadier figure than the time on a busy machine);
// - the GUI pass alone (layout and draw lists, nothing painted) on an ImGui context of its own,
//   over the same window state.
// The benchmark asks for every frame it measures itself (the window draws only when what it shows
// changes), and each of them shows something new, as a frame after a key does (a frame that shows
// what the window shows already is not painted): in the main view the selection moves between the
// first two profiles, in the sheet a character comes and goes at the end of the name. It gives up
// after two minutes: a measuring process that has not reported by then says so and the benchmark
// fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <imgui.h>

#include "bench_support.h"
#include "core/claude.h"
#include "platform/event_loop.h"
#include "ui/manage/form.h"
#include "ui/manage/manage_frame.h"
#include "ui/manage/selection.h"
#include "ui/manage_window.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace vesk;
using namespace vesk::bench;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

LoadedConfig thousand_profiles() {
  LoadedConfig c;
  const AuthChannel channels[] = {AuthChannel::AnthropicKey, AuthChannel::Glm, AuthChannel::Minimax,
                                  AuthChannel::Custom, AuthChannel::AnthropicSubscription};
  for (int i = 0; i < 1000; ++i) {
    Profile p;
    p.id = "p" + std::to_string(i);
    p.name = (i % 3 == 0   ? "工作用配置 "
              : i % 3 == 1 ? "智谱 GLM 编码套餐（团队共享额度）"
                           : "relay ") +
             std::to_string(i);
    p.auth_channel = channels[i % 5];
    p.credential = "sk-ant-api03-0123456789abcdef-" + std::to_string(i);
    if (p.auth_channel == AuthChannel::Custom) p.base_url = "https://relay.example/anthropic";
    p.test_status = TestStatus::Pass;
    p.config_hash = compute_config_hash(p);
    c.profiles.push_back(p);
  }
  c.active = "p0";
  return c;
}

struct Stats {
  double median = 0;
  double p95 = 0;
  double longest = 0;
};

Stats stats_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.back()};
}

// The GUI pass over the window's state on a context of its own (built-in font, no painter).
Stats gui_pass_only(ui::ManageApp& app, long frames) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(ui::MANAGE_WINDOW_WIDTH, ui::MANAGE_WINDOW_HEIGHT);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  std::vector<double> times;
  for (long i = 0; i < frames + 10; ++i) {
    const auto start = Clock::now();
    ui::run_manage_frame(app);
    if (i >= 10) times.push_back(ms_between(start, Clock::now()));
  }
  ImGui::DestroyContext(ctx);
  ImGui::SetCurrentContext(previous);
  return stats_of(times);
}

int run_window(long frames) {
  give_up_after(std::chrono::minutes(2), "content_bench");
  auto loop = platform::EventLoop::create();
  if (!loop) return 1;
  // Claude Code's settings describe the first profile, so that the list shows it in effect.
  const LoadedConfig config = thousand_profiles();
  if (!write_claude_settings(config.profiles[0])) return 1;
  ui::ManageWindowOptions options;
  options.services.check_update = [] { return ui::UpdateOutcome{std::optional<VersionInfo>{}}; };
  std::unique_ptr<ui::ManageWindow> window;
  std::vector<double> main_view, sheet;
  std::uint64_t installed_at = 0;
  std::uint64_t sheet_at = 0;
  // CPU time where each run of measured frames began and its CPU time per frame.
  double cpu_at = 0, cpu_main = 0, cpu_sheet = 0;

  Handler h;
  h.on_resumed = [&](platform::EventLoop& l) {
    window = ui::open_manage_window(l, config, false, std::move(options));
    if (!window) l.exit();
  };
  h.on_event = [&](platform::EventLoop& l, platform::WindowId id, const platform::WindowEvent& e) {
    if (!window || id != window->id()) return;
    const bool redraw = std::holds_alternative<platform::RedrawRequested>(e.kind);
    // What the measured frame shows anew.
    const std::uint64_t coming = window->frames() + 1;
    const bool measuring = redraw && installed_at != 0 && coming > installed_at + 30;
    if (measuring && static_cast<long>(main_view.size()) < frames) {
      if (main_view.size() % 2 == 0) ui::select_next(window->app());
      else ui::select_previous(window->app());
    } else if (measuring && coming > sheet_at + 30) {
      std::string& name = window->app().form.name;
      if (sheet.size() % 2 == 0) name += "a";
      else name.pop_back();
    }
    const auto start = Clock::now();
    ui::manage_window_event(*window, l, e);
    if (!redraw) return;
    const double took = ms_between(start, Clock::now());
    // The next frame: this benchmark asks for each one itself.
    l.request_redraw(window->id());
    if (installed_at == 0 && window->fonts().full_fonts_installed()) installed_at = window->frames();
    // Past the install frame and the bakes of texts first seen after it.
    if (installed_at == 0 || window->frames() <= installed_at + 30) return;
    if (static_cast<long>(main_view.size()) < frames) {
      if (main_view.empty()) cpu_at = process_cpu_ms();
      main_view.push_back(took);
      if (static_cast<long>(main_view.size()) == frames) {
        cpu_main = (process_cpu_ms() - cpu_at) / static_cast<double>(frames - 1);
        ui::open_edit_profile_form(window->app(), window->app().config.profiles[0].id);
        sheet_at = window->frames();
      }
      return;
    }
    // Past the frames in which the sheet's texts are first baked.
    if (window->frames() <= sheet_at + 30) return;
    if (sheet.empty()) cpu_at = process_cpu_ms();
    sheet.push_back(took);
    if (static_cast<long>(sheet.size()) < frames) return;
    cpu_sheet = (process_cpu_ms() - cpu_at) / static_cast<double>(frames - 1);
    l.exit();
  };
  h.on_wait = [&](platform::EventLoop& l) {
    if (window) ui::manage_window_before_wait(*window, l, false);
  };
  (*loop)->run(h);
  if (!window) return 1;
  const Stats whole = stats_of(main_view);
  const Stats with_sheet = stats_of(sheet);
  const Stats pass = gui_pass_only(window->app(), frames);
  std::printf("%.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %zu\n", whole.median, whole.p95, whole.longest,
              cpu_main, with_sheet.median, with_sheet.p95, with_sheet.longest, cpu_sheet, pass.median, pass.p95,
              pass.longest, main_view.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long frames = arg_value(argc, argv, "frames", 300);
  if (has_flag(argc, argv, "--window")) return run_window(frames);

  auto session = XSession::start(argc, argv, "/tmp/vesk-content-bench-");
  if (!session) return 1;
  const std::string out = run_child({argv[0], "--window", "--frames=" + std::to_string(frames)});
  session->stop();

  Stats whole;
  Stats sheet;
  Stats pass;
  std::size_t measured = 0;
  double cpu_main = 0, cpu_sheet = 0;
  if (std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %zu", &whole.median, &whole.p95,
                  &whole.longest, &cpu_main, &sheet.median, &sheet.p95, &sheet.longest, &cpu_sheet, &pass.median,
                  &pass.p95, &pass.longest, &measured) != 12) {
    std::fprintf(stderr, "the measuring process failed: '%s'\n", out.c_str());
    return 1;
  }
  std::printf(
      "window frame, 1,000 profiles (%zu frames): median %6.2f ms, p95 %6.2f ms, longest %6.2f ms, CPU %6.2f ms  "
      "(goal <= 16 ms)\n",
      measured, whole.median, whole.p95, whole.longest, cpu_main);
  std::printf(
      "the same with the edit sheet open:        median %6.2f ms, p95 %6.2f ms, longest %6.2f ms, CPU %6.2f ms  "
      "(goal <= 1.5x the main view, <= 16 ms)\n",
      sheet.median, sheet.p95, sheet.longest, cpu_sheet);
  std::printf("GUI pass alone, the sheet open:           median %6.3f ms, p95 %6.3f ms, longest %6.3f ms\n",
              pass.median, pass.p95, pass.longest);
  return 0;
}
