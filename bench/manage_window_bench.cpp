// The management window's costs under a private X server (software OpenGL unless --hardware):
//
//   manage_window_bench [--idle=SECONDS] [--hardware]
//
// Reports, from a process of its own each:
// - open to first frame: from the call that creates the window to the end of its first frame;
// - the longest frame from opening until the full fonts are in and 30 frames later, and the frame
//   in which they were installed;
// - resident memory with the window open and the fonts loaded;
// - CPU time while the window stays open and idle for SECONDS, against an empty ImGui window of
//   the same size on the same loop and painter.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include "bench_support.h"
#include "platform/display.h"
#include "platform/event_loop.h"
#include "ui/manage_window.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace vesk;
using namespace vesk::bench;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

LoadedConfig sample_config() {
  LoadedConfig c;
  for (int i = 0; i < 6; ++i) {
    Profile p;
    p.id = "p" + std::to_string(i);
    p.name = "配置 " + std::to_string(i) + " 号";
    p.credential = "sk-ant-api03-0123456789abcdef";
    c.profiles.push_back(p);
  }
  c.active = "p0";
  return c;
}

// ---------------- the management window ----------------

int run_window(long idle_seconds) {
  auto loop = platform::EventLoop::create();
  if (!loop) return 1;
  ui::ManageWindowOptions options;
  options.services.check_update = [] { return ui::UpdateOutcome{std::optional<VersionInfo>{}}; };
  std::unique_ptr<ui::ManageWindow> window;
  Clock::time_point opened;
  double first_frame_ms = -1;
  double longest_frame_ms = 0;
  double install_frame_ms = -1;
  std::uint64_t installed_at = 0;
  double rss = 0;
  double cpu_start = 0;
  Clock::time_point idle_start;
  bool idling = false;
  double idle_cpu_ms = 0;
  std::uint64_t idle_frames_start = 0;
  std::uint64_t idle_frames = 0;

  Handler h;
  h.on_resumed = [&](platform::EventLoop& l) {
    opened = Clock::now();
    window = ui::open_manage_window(l, sample_config(), false, std::move(options));
    if (!window) l.exit();
  };
  h.on_event = [&](platform::EventLoop& l, platform::WindowId id, const platform::WindowEvent& e) {
    if (!window || id != window->id()) return;
    const bool redraw = std::holds_alternative<platform::RedrawRequested>(e.kind);
    const bool had_fonts = window->fonts().full_fonts_installed();
    const auto start = Clock::now();
    ui::manage_window_event(*window, l, e);
    if (!redraw) return;
    const double took = ms_since(start);
    if (first_frame_ms < 0) first_frame_ms = ms_since(opened);
    if (!idling) longest_frame_ms = std::max(longest_frame_ms, took);
    if (!had_fonts && window->fonts().full_fonts_installed()) {
      install_frame_ms = took;
      installed_at = window->frames();
    }
    if (installed_at != 0 && !idling && window->frames() >= installed_at + 30) {
      rss = resident_mb();
      idling = true;
      idle_start = Clock::now();
      cpu_start = process_cpu_ms();
      idle_frames_start = window->frames();
    }
    if (idling && ms_since(idle_start) >= static_cast<double>(idle_seconds) * 1000) {
      idle_cpu_ms = process_cpu_ms() - cpu_start;
      idle_frames = window->frames() - idle_frames_start;
      l.exit();
    }
  };
  (*loop)->run(h);
  std::printf("%.2f %.2f %.2f %.1f %.1f %llu\n", first_frame_ms, longest_frame_ms, install_frame_ms, rss, idle_cpu_ms,
              static_cast<unsigned long long>(idle_frames));
  return 0;
}

// ---------------- an empty ImGui window of the same size ----------------

int run_baseline(long idle_seconds) {
  auto loop = platform::EventLoop::create();
  if (!loop || !platform::ensure_video()) return 1;
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_Window* window = SDL_CreateWindow("empty", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 680, 540,
                                        SDL_WINDOW_OPENGL);
  SDL_GLContext gl = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
  if (gl == nullptr) return 1;
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 410 core");
  const platform::WindowId id = SDL_GetWindowID(window);
  std::uint64_t frames = 0;
  double cpu_start = 0;
  Clock::time_point start;
  double idle_cpu_ms = 0;
  std::uint64_t idle_frames = 0;

  Handler h;
  h.on_resumed = [&](platform::EventLoop& l) { l.request_redraw(id); };
  h.on_event = [&](platform::EventLoop& l, platform::WindowId wid, const platform::WindowEvent& e) {
    if (wid != id) return;
    if (e.raw) ImGui_ImplSDL2_ProcessEvent(&*e.raw);
    if (!std::holds_alternative<platform::RedrawRequested>(e.kind)) return;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("empty", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::End();
    ImGui::Render();
    int w = 0, hgt = 0;
    SDL_GL_GetDrawableSize(window, &w, &hgt);
    glViewport(0, 0, w, hgt);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
    ++frames;
    if (frames == 60) {
      start = Clock::now();
      cpu_start = process_cpu_ms();
    }
    if (frames > 60 && ms_since(start) >= static_cast<double>(idle_seconds) * 1000) {
      idle_cpu_ms = process_cpu_ms() - cpu_start;
      idle_frames = frames - 60;
      l.exit();
      return;
    }
    l.request_redraw(id);
  };
  (*loop)->run(h);
  std::printf("%.1f %llu %.1f\n", idle_cpu_ms, static_cast<unsigned long long>(idle_frames), resident_mb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long idle = arg_value(argc, argv, "idle", 5);
  if (has_flag(argc, argv, "--window")) return run_window(idle);
  if (has_flag(argc, argv, "--baseline")) return run_baseline(idle);

  auto session = XSession::start(argc, argv, "/tmp/vesk-bench-home-");
  if (!session) return 1;
  const std::string window_out = run_child({argv[0], "--window", "--idle=" + std::to_string(idle)});
  const std::string baseline_out = run_child({argv[0], "--baseline", "--idle=" + std::to_string(idle)});
  session->stop();

  double first = 0, longest = 0, install = 0, rss = 0, cpu = 0, base_cpu = 0, base_rss = 0;
  unsigned long long frames = 0, base_frames = 0;
  if (std::sscanf(window_out.c_str(), "%lf %lf %lf %lf %lf %llu", &first, &longest, &install, &rss, &cpu, &frames) !=
          6 ||
      std::sscanf(baseline_out.c_str(), "%lf %llu %lf", &base_cpu, &base_frames, &base_rss) != 3) {
    std::fprintf(stderr, "a measuring process failed: '%s' '%s'\n", window_out.c_str(), baseline_out.c_str());
    return 1;
  }
  std::printf("open to first frame:          %8.1f ms   (goal <= 200 ms)\n", first);
  std::printf("longest frame until fonts+30: %8.1f ms   (goal <= 50 ms; the install frame: %.1f ms)\n", longest,
              install);
  std::printf("resident memory, fonts in:    %8.1f MB   (goal <= 120 MB; an empty ImGui window: %.1f MB)\n", rss,
              base_rss);
  std::printf("idle CPU over %ld s:           %8.1f ms (%llu frames), empty ImGui window %.1f ms (%llu frames): "
              "%.2fx (goal <= 1.5x)\n",
              idle, cpu, frames, base_cpu, base_frames, base_cpu > 0 ? cpu / base_cpu : 0.0);
  return 0;
}
