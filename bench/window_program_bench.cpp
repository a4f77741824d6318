// The real program's management window under a private X server (software OpenGL unless
// --hardware) and a private session bus, opened from the tray's "配置..." and closed as a window
// manager closes it (WM_DELETE_WINDOW), N times:
//
//   window_program_bench [PROGRAM] [--idle=SECONDS] [--cycles=N] [--hardware]
//
// Reports the program's resident memory at start (in the tray), with the window open and its
// fonts in, and a second after each close; and its CPU time over SECONDS in the tray alone and
// with the window open and idle; and which mappings hold the memory that stays after a close.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../tests/support/desktop.h"
#include "../tests/support/tray_peer.h"
#include "bench_support.h"
#include "ui/manage_window.h"

// Last: Xlib's macros (None, Bool, Status...) would break the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace {

using namespace std::chrono;
using namespace vesk::bench;

// The shown top-level window with the management window's title, if there is one.
std::optional<Window> find_window(Display* display) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, children[i], net_wm_name, 0, 256, False, utf8, &type, &format, &items, &after,
                           &value) == Success &&
        value != nullptr) {
      if (std::string(reinterpret_cast<char*>(value), items) == vesk::ui::MANAGE_WINDOW_TITLE) found = children[i];
      XFree(value);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Waits up to `within` for the window to be shown (or, with `shown` false, to be gone).
std::optional<Window> wait_for_window(Display* display, bool shown, milliseconds within) {
  const auto deadline = steady_clock::now() + within;
  while (steady_clock::now() < deadline) {
    auto w = find_window(display);
    if (w.has_value() == shown) return shown ? w : std::optional<Window>(0);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void close_as_a_window_manager_does(Display* display, Window window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &e);
  XFlush(display);
}

std::size_t count_in_log(const std::string& path, const std::string& text) {
  std::ifstream f(path);
  std::string line;
  std::size_t n = 0;
  while (std::getline(f, line)) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

bool wait_for_log_count(const std::string& path, const std::string& text, std::size_t count, seconds within) {
  const auto deadline = steady_clock::now() + within;
  while (steady_clock::now() < deadline) {
    if (count_in_log(path, text) >= count) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = "vesk.app/Contents/MacOS/vesk";
  if (argc > 1 && argv[1][0] != '-') program = argv[1];
  const long idle = arg_value(argc, argv, "idle", 5);
  const long cycles = arg_value(argc, argv, "cycles", 10);

  auto session = XSession::start(argc, argv, "/tmp/vesk-window-bench-home-");
  if (!session) return 1;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  // A window can go between listing the root's children and asking about one of them; Xlib's
  // default handler would end the benchmark for that BadWindow.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  vesk::testing::PrivateSessionBus bus;
  if (!save_sample_profiles()) return 1;
  vesk::testing::FakeWatcher watcher;

  pid_t pid = -1;
  char* args[] = {program.data(), nullptr};
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) != 0) return 1;
  auto service = watcher.next_registration();
  if (!service) return 1;
  vesk::testing::FakeHost host(*service);
  const std::string log = std::string(std::getenv("HOME")) + "/.vesk/vesk.log";
  std::this_thread::sleep_for(1s);
  const double rss_start = resident_mb(pid);
  double cpu_before = cpu_ms(pid);
  std::this_thread::sleep_for(seconds(idle));
  const double tray_idle = cpu_ms(pid) - cpu_before;

  double rss_open = 0, window_idle = 0;
  std::vector<double> rss_closed;
  std::vector<std::pair<std::string, double>> closed_by_mapping;
  bool failed = false;
  try {
    for (long cycle = 0; cycle <= cycles && !failed; ++cycle) {
      // "配置...", read from the menu as it is now (a rebuild numbers its items anew).
      host.click(vesk::testing::rows(host.layout().second)[4].id);
      const auto window = wait_for_window(display, true, 20s);
      if (!window || !wait_for_log_count(log, "完整字体加载完成", static_cast<std::size_t>(cycle + 1), 30s)) {
        std::fprintf(stderr, "the window did not open with its fonts (cycle %ld)\n", cycle);
        failed = true;
        break;
      }
      std::this_thread::sleep_for(1s);
      if (cycle == 0) {
        rss_open = resident_mb(pid);
        cpu_before = cpu_ms(pid);
        std::this_thread::sleep_for(seconds(idle));
        window_idle = cpu_ms(pid) - cpu_before;
      }
      close_as_a_window_manager_does(display, *window);
      if (!wait_for_window(display, false, 20s)) {
        std::fprintf(stderr, "the window did not close (cycle %ld)\n", cycle);
        failed = true;
        break;
      }
      std::this_thread::sleep_for(1s);
      rss_closed.push_back(resident_mb(pid));
      if (cycle == 0) closed_by_mapping = resident_by_mapping(pid);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the tray did not answer: %s\n", e.what());
    failed = true;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  XCloseDisplay(display);
  session->stop();
  if (failed || rss_closed.empty()) return 1;

  std::printf("CPU over %ld s in the tray:       %8.1f ms\n", idle, tray_idle);
  std::printf("CPU over %ld s, window open, idle: %8.1f ms   (goal <= 100 ms)\n", idle, window_idle);
  std::printf("resident memory at start:        %8.1f MB\n", rss_start);
  std::printf("resident memory, window open:    %8.1f MB\n", rss_open);
  std::printf("resident memory after close:     %8.1f MB   (goal <= 2x start = %.1f MB)\n", rss_closed.front(),
              2 * rss_start);
  std::printf("  of which, the largest mappings:\n");
  for (std::size_t i = 0; i < closed_by_mapping.size() && i < 6; ++i) {
    std::printf("    %8.1f MB  %s\n", closed_by_mapping[i].second, closed_by_mapping[i].first.c_str());
  }
  std::printf("after each of %zu cycles:        ", rss_closed.size() - 1);
  for (std::size_t i = 1; i < rss_closed.size(); ++i) std::printf(" %.1f", rss_closed[i]);
  std::printf(" MB\n");
  std::printf("growth over those cycles:        %8.1f MB   (goal <= 1 MB)\n", rss_closed.back() - rss_closed.front());
  return 0;
}
