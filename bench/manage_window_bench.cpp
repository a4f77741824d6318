// The management window's costs under a private X server (software OpenGL unless --hardware):
//
//   manage_window_bench [--idle=SECONDS] [--cycles=N] [--hardware]
//
// Reports, from a process of its own each:
// - open to first frame: from the call that creates the window to the end of its first frame;
// - the longest frame from opening until a second after the full fonts are in, and the time it
//   took to install them between two frames;
// - resident memory before the first opening, with the window open and the fonts loaded, and a
//   second after each close of N open/close cycles (how much of it the OpenGL driver and the
//   heap hold after the last one);
// - CPU time while the window stays open and idle for SECONDS, against an empty ImGui window of
//   the same size drawn continuously on the same loop and painter;
// - CPU time over the five seconds of a timed banner that fades out at its end;
// - the delay from an input event (a mouse movement pushed from another thread) to the end of
//   the frame that shows it, over twenty events;
// - at the desktop's scale 1 and 2 (GDK_SCALE): open to first frame, a frame of the main view
//   once the fonts are in (each showing the selection moved), and the size of the font atlas.
// A measuring process that has not finished in its time (a minute, and a little more per idle
// second and per cycle) says so and the benchmark fails.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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
#include "platform/gui_window.h"
#include "platform/heap.h"
#include "platform/main_queue.h"
#include "ui/manage/banners.h"
#include "ui/manage/selection.h"
#include "ui/manage_window.h"
#include "ui/poll_cadence.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace vesk;
using namespace vesk::bench;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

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

// Resident memory of the mappings whose path contains `name` (empty: anonymous memory and the heap).
double mapping_rss_mb(const std::string& name) {
  double mb = 0;
  for (const auto& [path, size] : resident_by_mapping()) {
    if (name.empty() ? (path == "anonymous" || path == "[heap]") : path.find(name) != std::string::npos) mb += size;
  }
  return mb;
}

// Runs the block on the main thread after a pause: a thread of its own sleeps, then posts it
// (which wakes the loop), so that the measured process is woken only when a step is due.
void after(double seconds, std::move_only_function<void()> block) {
  std::thread([seconds, block = std::move(block)]() mutable {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    platform::main_queue::post(std::move(block));
  }).detach();
}

// The mouse id of the movements the benchmark pushes, to tell them from the server's own.
constexpr Uint32 PUSHED_MOUSE = 0x7E57;

void push_window_event(platform::WindowId id, Uint8 kind) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id;
  e.window.event = kind;
  SDL_PushEvent(&e);
}

// One process: open the window, wait for its fonts, stay idle, show a fading banner, answer
// input events, then close and reopen it `cycles` times. Prints one "name values..." line per
// figure.
int run_window(long idle_seconds, long cycles) {
  give_up_after(std::chrono::seconds(60 + 5 * idle_seconds + 10 * cycles), "manage_window_bench");
  platform::set_heap_policy();  // as the program does at start-up
  auto loop = platform::EventLoop::create();
  if (!loop) return 1;
  auto options = [] {
    ui::ManageWindowOptions o;
    o.services.check_update = [] { return ui::UpdateOutcome{std::optional<VersionInfo>{}}; };
    return o;
  };
  std::unique_ptr<ui::ManageWindow> window;
  std::function<void()> when_fonts_in;  // the step that waits for the window's fonts
  Clock::time_point opened;
  double first_frame_ms = -1;
  double longest_frame_ms = 0;
  double install_frame_ms = -1;
  bool measuring_frames = true;
  double rss_start = 0;
  double rss_open = 0;
  std::vector<double> rss_closed;
  double idle_cpu = 0, fade_cpu = 0;
  std::uint64_t idle_frames = 0, fade_frames = 0;
  std::vector<double> input_delays;
  std::optional<Clock::time_point> input_pending;  // an input event was handed over, its frame not drawn yet
  std::atomic<std::int64_t> pushed_at{0};          // steady-clock nanoseconds of the last pushed input event
  long closes = 0;
  double llvm_closed = 0, swrast_closed = 0, anon_closed = 0;

  // The CPU time and frame count where the span being measured began.
  double span_cpu = 0;
  std::uint64_t span_frames = 0;
  auto begin_span = [&] {
    span_cpu = process_cpu_ms();
    span_frames = window->frames();
  };

  Handler h;
  std::function<void()> close_window;
  std::function<void()> closed;
  auto open = [&](platform::EventLoop& l) {
    opened = Clock::now();
    window = ui::open_manage_window(l, sample_config(), false, options());
    if (!window) l.exit();
  };
  platform::EventLoop* lp = loop->get();

  // After the last cycle: the report.
  auto finish = [&] {
    std::printf("first_frame_ms %.2f\n", first_frame_ms);
    std::printf("longest_frame_ms %.2f %.2f\n", longest_frame_ms, install_frame_ms);
    std::printf("rss_start %.1f\n", rss_start);
    std::printf("rss_open %.1f\n", rss_open);
    std::printf("idle %.1f %llu\n", idle_cpu, static_cast<unsigned long long>(idle_frames));
    std::printf("fade %.1f %llu\n", fade_cpu, static_cast<unsigned long long>(fade_frames));
    std::printf("input");
    for (double d : input_delays) std::printf(" %.2f", d);
    std::printf("\nrss_closed");
    for (double r : rss_closed) std::printf(" %.1f", r);
    std::printf("\nclosed_detail %.1f %.1f %.1f\n", llvm_closed, swrast_closed, anon_closed);
    std::fflush(stdout);
    lp->exit();
  };

  closed = [&] {
    // A second after the close, so that the driver's threads have ended.
    after(1.0, [&] {
      rss_closed.push_back(resident_mb());
      llvm_closed = mapping_rss_mb("libLLVM");
      swrast_closed = mapping_rss_mb("swrast_dri");
      anon_closed = mapping_rss_mb("");
      if (++closes > cycles) {
        finish();
        return;
      }
      open(*lp);
      when_fonts_in = [&] { after(0.5, close_window); };
    });
  };
  close_window = [&] { push_window_event(window->id(), SDL_WINDOWEVENT_CLOSE); };

  // Twenty mouse movements, 200 ms apart, pushed from another thread as input arrives.
  auto input_step = [&] {
    std::thread([&pushed_at, id = window->id()] {
      for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = id;
        e.motion.which = PUSHED_MOUSE;
        e.motion.x = 100 + i;
        e.motion.y = 100;
        e.motion.xrel = 1;
        pushed_at.store(Clock::now().time_since_epoch().count());
        SDL_PushEvent(&e);
      }
    }).detach();
  };

  auto fade_step = [&] {
    idle_cpu = process_cpu_ms() - span_cpu;
    idle_frames = window->frames() - span_frames;
    // "已保存": five seconds, fading out in the last 0.3 s.
    ui::push_banner(window->app(), ui::banner_saved(window->app().clock));
    lp->request_redraw(window->id());
    begin_span();
    after(5.0, [&] {
      fade_cpu = process_cpu_ms() - span_cpu;
      fade_frames = window->frames() - span_frames;
      input_step();
    });
  };

  when_fonts_in = [&] {
    after(1.0, [&] {
      measuring_frames = false;
      rss_open = resident_mb();
      begin_span();
      after(static_cast<double>(idle_seconds), fade_step);
    });
  };

  h.on_resumed = [&](platform::EventLoop& l) {
    rss_start = resident_mb();
    open(l);
  };
  h.on_event = [&](platform::EventLoop& l, platform::WindowId id, const platform::WindowEvent& e) {
    if (!window || id != window->id()) return;
    const bool redraw = std::holds_alternative<platform::RedrawRequested>(e.kind);
    const bool had_fonts = window->fonts().full_fonts_installed();
    if (e.raw && e.raw->type == SDL_MOUSEMOTION && e.raw->motion.which == PUSHED_MOUSE && !input_pending) {
      input_pending = Clock::time_point(Clock::duration(pushed_at.load()));
    }
    const auto start = Clock::now();
    if (ui::manage_window_event(*window, l, e)) {
      window.reset();  // as the shell closes it: GL objects, contexts, window
      closed();
      return;
    }
    if (!redraw) return;
    const double took = ms_since(start);
    if (first_frame_ms < 0) first_frame_ms = ms_since(opened);
    if (measuring_frames) longest_frame_ms = std::max(longest_frame_ms, took);
    if (!had_fonts && window->fonts().full_fonts_installed() && install_frame_ms < 0) install_frame_ms = took;
    if (input_pending) {
      input_delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - *input_pending).count());
      input_pending.reset();
      if (input_delays.size() == 20) close_window();
    }
  };
  // As the shell's pass ends: the window's between-frames step, with the outside-change check
  // at most twice a second and the wake-up that keeps it going while the window is open.
  ui::PollCadence file_checks;
  h.on_wait = [&](platform::EventLoop& l) {
    if (!window) return;
    const bool had_fonts = window->fonts().full_fonts_installed();
    const auto start = Clock::now();
    ui::manage_window_before_wait(*window, l, file_checks.take());
    l.wake_at(file_checks.next_due());
    if (!had_fonts && window->fonts().full_fonts_installed() && install_frame_ms < 0)
      install_frame_ms = ms_since(start);
    if (window->fonts().full_fonts_installed() && when_fonts_in) std::exchange(when_fonts_in, nullptr)();
  };
  (*loop)->run(h);
  return 0;
}

// ---------------- the window at the desktop's scale ----------------

// One process at the scale GDK_SCALE gives: open the window, wait for its fonts, then draw the
// main view FRAMES times in a row, each frame with the selection moved between the first two
// profiles (a frame that shows what the window shows already is not painted). Prints "scaled scale first_frame_ms install_ms median_frame_ms
// longest_frame_ms atlas_width atlas_height rss_mb", where install_ms is the time the fonts took
// to go in between two frames.
int run_scaled() {
  constexpr int FRAMES = 60;
  platform::set_heap_policy();
  auto loop = platform::EventLoop::create();
  if (!loop) return 1;
  ui::ManageWindowOptions options;
  options.services.check_update = [] { return ui::UpdateOutcome{std::optional<VersionInfo>{}}; };
  std::unique_ptr<ui::ManageWindow> window;
  Clock::time_point opened;
  double first_frame_ms = -1;
  double install_ms = -1;
  bool measuring = false;
  std::vector<double> frames;
  platform::EventLoop* lp = loop->get();

  auto report = [&] {
    const platform::ContextGuard current(window->gui_context());
    const ImGuiIO& io = ImGui::GetIO();
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    std::printf("scaled %.2f %.2f %.2f %.2f %.2f %d %d %.1f\n", static_cast<double>(io.DisplayFramebufferScale.x),
                first_frame_ms, install_ms, sorted[sorted.size() / 2], sorted.back(), io.Fonts->TexWidth,
                io.Fonts->TexHeight, resident_mb());
    std::fflush(stdout);
    lp->exit();
  };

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
    if (redraw && measuring) {
      if (frames.size() % 2 == 0) ui::select_next(window->app());
      else ui::select_previous(window->app());
    }
    const auto start = Clock::now();
    ui::manage_window_event(*window, l, e);
    if (!redraw) return;
    if (first_frame_ms < 0) first_frame_ms = ms_since(opened);
    if (!had_fonts && window->fonts().full_fonts_installed()) install_ms = ms_since(start);
    if (!measuring) return;
    frames.push_back(ms_since(start));
    if (frames.size() == FRAMES) {
      report();
      return;
    }
    l.request_redraw(id);
  };
  bool started = false;
  h.on_wait = [&](platform::EventLoop& l) {
    if (!window) return;
    const bool had_fonts = window->fonts().full_fonts_installed();
    const auto start = Clock::now();
    ui::manage_window_before_wait(*window, l, false);
    if (!had_fonts && window->fonts().full_fonts_installed()) install_ms = ms_since(start);
    if (started || !window->fonts().full_fonts_installed()) return;
    started = true;
    // Once the window has settled with its fonts: frames of the main view, one after another.
    after(1.0, [&] {
      measuring = true;
      lp->request_redraw(window->id());
    });
  };
  (*loop)->run(h);
  return 0;
}

// ---------------- an empty ImGui window of the same size ----------------

int run_baseline(long idle_seconds) {
  give_up_after(std::chrono::seconds(30 + 2 * idle_seconds), "manage_window_bench (the empty window)");
  auto loop = platform::EventLoop::create();
  if (!loop || !platform::ensure_video()) return 1;
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_Window* window =
      SDL_CreateWindow("empty", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 680, 540, SDL_WINDOW_OPENGL);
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

// The child's "name values..." lines.
std::map<std::string, std::vector<double>> parse_figures(const std::string& out) {
  std::map<std::string, std::vector<double>> figures;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    double v = 0;
    auto& values = figures[name];
    while (fields >> v) values.push_back(v);
  }
  return figures;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  const long idle = arg_value(argc, argv, "idle", 5);
  const long cycles = arg_value(argc, argv, "cycles", 10);
  if (has_flag(argc, argv, "--window")) return run_window(idle, cycles);
  if (has_flag(argc, argv, "--baseline")) return run_baseline(idle);
  if (has_flag(argc, argv, "--scaled")) return run_scaled();

  auto session = XSession::start(argc, argv, "/tmp/vesk-bench-home-");
  if (!session) return 1;
  const std::string window_out =
      run_child({argv[0], "--window", "--idle=" + std::to_string(idle), "--cycles=" + std::to_string(cycles)});
  const std::string baseline_out = run_child({argv[0], "--baseline", "--idle=" + std::to_string(idle)});
  // The same window on a desktop at 100 % and at 200 %.
  std::vector<std::vector<double>> scaled;
  for (const char* scale : {"1", "2"}) {
    ::setenv("GDK_SCALE", scale, 1);
    auto figures = parse_figures(run_child({argv[0], "--scaled"}));
    if (figures["scaled"].size() == 8) scaled.push_back(figures["scaled"]);
  }
  ::unsetenv("GDK_SCALE");
  session->stop();

  auto f = parse_figures(window_out);
  double base_cpu = 0, base_rss = 0;
  unsigned long long base_frames = 0;
  const auto has = [&](const char* name, std::size_t n) { return f.count(name) != 0 && f[name].size() >= n; };
  if (!has("first_frame_ms", 1) || !has("longest_frame_ms", 2) || !has("rss_start", 1) || !has("rss_open", 1) ||
      !has("idle", 2) || !has("fade", 2) || !has("input", 1) || !has("rss_closed", 1) || !has("closed_detail", 3) ||
      std::sscanf(baseline_out.c_str(), "%lf %llu %lf", &base_cpu, &base_frames, &base_rss) != 3 ||
      scaled.size() != 2) {
    std::fprintf(stderr, "a measuring process failed: '%s' '%s'\n", window_out.c_str(), baseline_out.c_str());
    return 1;
  }
  const double start = f["rss_start"][0];
  const auto& closed = f["rss_closed"];
  std::printf("open to first frame:          %8.1f ms   (goal <= 200 ms)\n", f["first_frame_ms"][0]);
  std::printf(
      "longest frame until fonts+1s: %8.1f ms   (goal <= 50 ms; installing the fonts between two frames: %.1f ms)\n",
      f["longest_frame_ms"][0], f["longest_frame_ms"][1]);
  std::printf(
      "idle CPU over %ld s:           %8.1f ms   (goal <= 100 ms; %.0f frames; an empty ImGui window drawn "
      "continuously: %.1f ms, %llu frames)\n",
      idle, f["idle"][0], f["idle"][1], base_cpu, base_frames);
  std::printf("CPU over the 5 s of a banner:  %8.1f ms   (%.0f frames; it fades in its last 0.3 s)\n", f["fade"][0],
              f["fade"][1]);
  const auto& input = f["input"];
  std::printf("input event to its frame:     %8.1f ms   median, %.1f ms longest of %zu (goal: within one frame)\n",
              median(input), *std::max_element(input.begin(), input.end()), input.size());
  std::printf("resident memory at start:     %8.1f MB\n", start);
  std::printf("resident memory, window open: %8.1f MB   (goal <= 120 MB; an empty ImGui window: %.1f MB)\n",
              f["rss_open"][0], base_rss);
  std::printf("resident memory after close:  %8.1f MB   (goal <= 2x start = %.1f MB)\n", closed.front(), 2 * start);
  std::printf("after each of %zu cycles:     ", closed.size() - 1);
  for (std::size_t i = 1; i < closed.size(); ++i) std::printf(" %.1f", closed[i]);
  std::printf(" MB\n");
  std::printf("growth over those cycles:     %8.1f MB   (goal <= 1 MB)\n", closed.back() - closed.front());
  std::printf("held after the last close:    libLLVM %.1f MB, swrast_dri %.1f MB, heap and anonymous %.1f MB\n",
              f["closed_detail"][0], f["closed_detail"][1], f["closed_detail"][2]);
  for (const auto& v : scaled) {
    std::printf(
        "at scale %.0f:                   first frame %.1f ms; fonts installed between two frames in %.1f ms;\n"
        "                               main-view frame %.1f ms median, %.1f ms longest of 60;\n"
        "                               font atlas %.0f x %.0f = %.1f MB (RGBA); resident memory %.1f MB\n",
        v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[5] * v[6] * 4 / (1024 * 1024), v[7]);
  }
  return 0;
}
