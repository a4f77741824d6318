// The real program's management window under a private X server (software OpenGL unless
// --hardware), a private session bus and, when one is on PATH, the window manager openbox (or the
// one --wm=PROGRAM names); opened from the tray's "配置..." and closed as a window manager closes
// it (WM_DELETE_WINDOW), N times:
//
//   window_program_bench [PROGRAM] [--idle=SECONDS] [--cycles=N] [--hardware] [--wm=PROGRAM]
//
// Reports the program's CPU time over SECONDS in the tray alone; with the window open and idle;
// minimised (which needs the window manager: without one the benchmark says so and fails); with
// the edit sheet open and the keyboard focus on another window; and while 20 characters a second
// are typed into the sheet's first field (the name of the profile edited, which Enter then saves:
// the benchmark fails unless every character is in the file). Then its resident memory and its own anonymous memory
// (heap and unnamed mappings) at start, with the window open, a second after each close, and
// which mappings hold the memory that stays. Every wait has a time limit: a step that does not
// happen in time is named and the benchmark fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../tests/support/desktop.h"
#include "../tests/support/loopback_only.h"
#include "../tests/support/tray_peer.h"
#include "../tests/support/x_display.h"
#include "bench_support.h"
#include "ui/manage_window.h"

// Last: Xlib's macros (None, Bool, Status...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

using namespace std::chrono;
using namespace vesk::bench;

bool is_viewable(Display* display, Window w) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Asks `holds` every 20 ms until it answers true or `within` passes.
template <class Condition>
bool wait_until(Condition holds, milliseconds within) {
  const auto deadline = steady_clock::now() + within;
  while (!holds()) {
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Waits up to `within` for the window to be shown (or, with `shown` false, to be gone).
std::optional<Window> wait_for_window(bool shown, milliseconds within) {
  std::optional<Window> w;
  if (!wait_until(
          [&] {
            // The management window, also inside the frame a window manager gives it.
            w = vesk::testing::client_window_titled(vesk::ui::MANAGE_WINDOW_TITLE);
            return w.has_value() == shown;
          },
          within)) {
    return std::nullopt;
  }
  return shown ? w : std::optional<Window>(0);
}

void send_client_message(Display* display, Window to, Window about, const char* type, long l0, long l1 = 0) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = about;
  e.xclient.message_type = XInternAtom(display, type, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  XSendEvent(display, to, False,
             to == DefaultRootWindow(display) ? SubstructureRedirectMask | SubstructureNotifyMask : NoEventMask, &e);
  XFlush(display);
}

void close_as_a_window_manager_does(Display* display, Window window) {
  send_client_message(display, window, window, "WM_PROTOCOLS",
                      static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False)), CurrentTime);
}

// The window manager's "activate": de-iconifies, raises and focuses (as a pager asks it).
void activate(Display* display, Window window) {
  send_client_message(display, DefaultRootWindow(display), window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
}

// A key pressed, held for 25 ms (as a person types) and released in the window, as the server
// delivers it to the focused window.
void tap_key(Display* display, Window window, KeySym sym, unsigned int state = 0) {
  XEvent e{};
  e.xkey.display = display;
  e.xkey.window = window;
  e.xkey.root = DefaultRootWindow(display);
  e.xkey.same_screen = True;
  e.xkey.keycode = XKeysymToKeycode(display, sym);
  e.xkey.state = state;
  e.xkey.time = CurrentTime;
  for (const int type : {KeyPress, KeyRelease}) {
    e.xkey.type = type;
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    XFlush(display);
    if (type == KeyPress) std::this_thread::sleep_for(25ms);
  }
}

void tap_with_control(Display* display, Window window, KeySym sym) {
  XEvent e{};
  e.xkey.display = display;
  e.xkey.window = window;
  e.xkey.root = DefaultRootWindow(display);
  e.xkey.same_screen = True;
  e.xkey.time = CurrentTime;
  const auto send = [&](int type, KeySym key, unsigned int state) {
    e.xkey.type = type;
    e.xkey.keycode = XKeysymToKeycode(display, key);
    e.xkey.state = state;
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  };
  send(KeyPress, XK_Control_L, 0);
  send(KeyPress, sym, ControlMask);
  send(KeyRelease, sym, ControlMask);
  send(KeyRelease, XK_Control_L, ControlMask);
  XFlush(display);
}

// Whether the window has the keyboard focus.
bool has_focus(Display* display, Window window) {
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(display, &focused, &revert);
  return focused == window;
}

// The colour of one pixel of the window as the server shows it.
unsigned long pixel_at(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return p;
}

// Whether a window manager has taken the screen (it names itself on the root window).
bool window_manager_running(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &items, &after, &value) == Success &&
                     value != nullptr && items == 1;
  if (value != nullptr) XFree(value);
  return found;
}

// Starts the window manager if it is on PATH; its pid, or -1.
pid_t start_window_manager(const std::string& program) {
  char* args[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, args, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::size_t count_in_log(const std::string& path, const std::string& text) {
  std::ifstream f(path);
  std::string line;
  std::size_t n = 0;
  while (std::getline(f, line)) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// The process's own anonymous memory: the heap and unnamed mappings, in MB.
double anonymous_mb(pid_t pid) {
  double mb = 0;
  for (const auto& [path, size] : resident_by_mapping(pid)) {
    if (path == "anonymous" || path == "[heap]") mb += size;
  }
  return mb;
}

// What a step of the benchmark could not do.
struct Failed {
  std::string what;
};

void require(bool ok, const std::string& what) {
  if (!ok) throw Failed{what};
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = "vesk.app/Contents/MacOS/vesk";
  if (argc > 1 && argv[1][0] != '-') program = argv[1];
  const long idle = arg_value(argc, argv, "idle", 5);
  const long cycles = arg_value(argc, argv, "cycles", 10);
  std::string wm = "openbox";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--wm=", 0) == 0) wm = argv[i] + 5;
  }

  auto session = XSession::start(argc, argv, "/tmp/vesk-window-bench-home-");
  if (!session) return 1;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  // A window can go between listing the root's children and asking about one of them; Xlib's
  // default handler would end the benchmark for that BadWindow.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  pid_t wm_pid = start_window_manager(wm);
  const bool managed = wm_pid > 0 && wait_until([&] { return window_manager_running(display); }, 10s);
  vesk::testing::PrivateSessionBus bus;
  const vesk::testing::LoopbackOnly loopback_only;
  if (!save_sample_profiles()) return 1;
  vesk::testing::FakeWatcher watcher;

  pid_t pid = -1;
  char* args[] = {program.data(), nullptr};
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) != 0) return 1;
  const std::string log = std::string(std::getenv("HOME")) + "/.vesk/vesk.log";
  const auto cpu_over = [&](long seconds) {
    const double before = cpu_ms(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return cpu_ms(pid) - before;
  };

  double tray_idle = 0, window_idle = 0, minimised = -1, unfocused = 0, typing = 0;
  double rss_start = 0, rss_open = 0, anon_start = 0;
  std::vector<double> rss_closed, anon_closed;
  std::vector<std::pair<std::string, double>> closed_by_mapping;
  std::string failure;
  try {
    auto service = watcher.next_registration();
    require(service.has_value(), "the tray item did not register");
    vesk::testing::FakeHost host(*service);
    std::this_thread::sleep_for(1s);
    rss_start = resident_mb(pid);
    anon_start = anonymous_mb(pid);
    tray_idle = cpu_over(idle);

    for (long cycle = 0; cycle <= cycles; ++cycle) {
      // "配置...", read from the menu as it is now (a rebuild numbers its items anew).
      host.click(vesk::testing::rows(host.layout().second)[4].id);
      auto window = wait_for_window(true, 20s);
      require(
          window &&
              wait_until([&] { return count_in_log(log, "完整字体加载完成") >= static_cast<std::size_t>(cycle + 1); },
                         30s),
          "the window did not open with its fonts (cycle " + std::to_string(cycle) + ")");
      std::this_thread::sleep_for(1s);
      if (cycle == 0) {
        rss_open = resident_mb(pid);
        window_idle = cpu_over(idle);
        // The edit sheet of the profile Down selects (Ctrl+E) dims the window around it; Tab
        // puts the cursor in its first field, End at the end of the name.
        const unsigned long corner = pixel_at(display, *window, 4, 4);
        tap_key(display, *window, XK_Down);
        std::this_thread::sleep_for(500ms);
        tap_with_control(display, *window, XK_e);
        require(wait_until([&] { return pixel_at(display, *window, 4, 4) != corner; }, 10s),
                "the edit sheet did not open (Down, Ctrl+E)");
        // Once the sheet has the keyboard: it takes it in the frames after the one that dims.
        std::this_thread::sleep_for(500ms);
        tap_key(display, *window, XK_Tab);
        tap_key(display, *window, XK_End);
        std::this_thread::sleep_for(1s);
        // The keyboard focus on a window of another program.
        XSetWindowAttributes a{};
        a.override_redirect = True;
        const Window other = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 40, 40, 0, CopyFromParent,
                                           InputOutput, CopyFromParent, CWOverrideRedirect, &a);
        XMapWindow(display, other);
        XSync(display, False);
        XSetInputFocus(display, other, RevertToPointerRoot, CurrentTime);
        XFlush(display);
        std::this_thread::sleep_for(500ms);
        unfocused = cpu_over(idle);
        XSetInputFocus(display, *window, RevertToPointerRoot, CurrentTime);
        XDestroyWindow(display, other);
        XFlush(display);
        require(wait_until([&] { return has_focus(display, *window); }, 10s), "the window did not get the focus back");
        std::this_thread::sleep_for(1s);
        // Twenty characters a second.
        std::string typed;
        const double before = cpu_ms(pid);
        for (long i = 0; i < 20 * idle; ++i) {
          tap_key(display, *window, XK_a + static_cast<KeySym>(i % 26));
          typed += static_cast<char>('a' + i % 26);
          std::this_thread::sleep_for(25ms);
        }
        typing = cpu_ms(pid) - before;
        tap_key(display, *window, XK_Return);
        const std::string profiles = std::string(std::getenv("HOME")) + "/.vesk/profiles.toml";
        require(wait_until([&] { return read_text(profiles).find("档案 1" + typed + "\"") != std::string::npos; }, 10s),
                "the name typed was not saved whole");
        std::this_thread::sleep_for(1s);
        if (managed) {
          XIconifyWindow(display, *window, DefaultScreen(display));
          XFlush(display);
          require(wait_until([&] { return !is_viewable(display, *window); }, 10s), "the window was not minimised");
          std::this_thread::sleep_for(500ms);
          minimised = cpu_over(idle);
          activate(display, *window);
          require(wait_until([&] { return is_viewable(display, *window); }, 10s), "the window was not restored");
          std::this_thread::sleep_for(1s);
        }
      }
      close_as_a_window_manager_does(display, *window);
      require(wait_for_window(false, 20s).has_value(),
              "the window did not close (cycle " + std::to_string(cycle) + ")");
      std::this_thread::sleep_for(1s);
      rss_closed.push_back(resident_mb(pid));
      anon_closed.push_back(anonymous_mb(pid));
      if (cycle == 0) closed_by_mapping = resident_by_mapping(pid);
    }
  } catch (const Failed& f) {
    failure = f.what;
  } catch (const std::exception& e) {
    failure = std::string("the tray did not answer: ") + e.what();
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  if (wm_pid > 0) vesk::testing::stop_child(wm_pid);
  XCloseDisplay(display);
  session->stop();
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }

  std::printf("CPU over %ld s in the tray:            %8.1f ms\n", idle, tray_idle);
  std::printf("CPU over %ld s, window open, idle:     %8.1f ms   (goal <= 100 ms)\n", idle, window_idle);
  if (managed) {
    std::printf("CPU over %ld s, window minimised:      %8.1f ms   (goal <= 100 ms)\n", idle, minimised);
  }
  std::printf("CPU over %ld s, sheet open, unfocused: %8.1f ms   (goal <= 100 ms)\n", idle, unfocused);
  std::printf("CPU over %ld s, typing 20 chars/s:     %8.1f ms\n", idle, typing);
  std::printf("resident memory at start:             %8.1f MB\n", rss_start);
  std::printf("resident memory, window open:         %8.1f MB\n", rss_open);
  std::printf("resident memory after close:          %8.1f MB   (goal <= 2x start = %.1f MB)\n", rss_closed.front(),
              2 * rss_start);
  std::printf("  of which, the largest mappings:\n");
  for (std::size_t i = 0; i < closed_by_mapping.size() && i < 6; ++i) {
    std::printf("    %8.1f MB  %s\n", closed_by_mapping[i].second, closed_by_mapping[i].first.c_str());
  }
  std::printf("after each of %zu cycles:             ", rss_closed.size() - 1);
  for (std::size_t i = 1; i < rss_closed.size(); ++i) std::printf(" %.1f", rss_closed[i]);
  std::printf(" MB\n");
  std::printf("growth over those cycles:             %8.1f MB   (goal <= 1 MB)\n",
              rss_closed.back() - rss_closed.front());
  std::printf(
      "own anonymous memory (heap, unnamed): %8.1f MB at start, %.1f MB after the first close, %.1f MB after "
      "%zu cycles\n",
      anon_start, anon_closed.front(), anon_closed.back(), anon_closed.size() - 1);
  if (!managed) {
    std::fprintf(stderr, "no window manager (%s) could be started: the minimised figure needs one\n", wm.c_str());
    return 1;
  }
  return 0;
}
