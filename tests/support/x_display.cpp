#include "support/x_display.h"

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace vesk::testing {
namespace {

int ignore_error(Display*, XErrorEvent*) { return 0; }

// One connection for one question. A window that goes away meanwhile makes a request fail: such
// errors are ignored while the connection lives (Xlib's default ends the process).
struct Connection {
  Connection() : display(XOpenDisplay(nullptr)), previous(XSetErrorHandler(ignore_error)) {}
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
    XSetErrorHandler(previous);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* display;
  XErrorHandler previous;
};

// _NET_WM_NAME (UTF-8), else WM_NAME.
std::optional<std::string> title_of(Display* display, Window window) {
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<const char*>(data), count);
    XFree(data);
    if (type == utf8) return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

// The root window's RESOURCE_MANAGER, or nothing.
std::optional<std::string> resources_of(Display* display) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> text;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, 1 << 24, False, XA_STRING, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && type == XA_STRING) {
    text.emplace(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return text;
}

void set_resources(Display* display, const std::optional<std::string>& text) {
  if (!text) {
    XDeleteProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER);
  } else {
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
  }
  XSync(display, False);
}

}  // namespace

XResources::XResources(const std::string& text) {
  Connection c;
  if (c.display == nullptr) return;
  previous_ = resources_of(c.display);
  set_resources(c.display, text);
}

XResources::~XResources() {
  Connection c;
  if (c.display != nullptr) set_resources(c.display, previous_);
}

std::vector<unsigned long> windows_titled(const std::string& title) {
  std::vector<unsigned long> out;
  Connection c;
  if (c.display == nullptr) return out;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(c.display, DefaultRootWindow(c.display), &root, &parent, &children, &count) == 0) return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(c.display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    if (title_of(c.display, children[i]) == title) out.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return out;
}

namespace {

std::optional<Window> find_titled(Display* display, Window under, const std::string& title, int depth) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    if (title_of(display, children[i]) == title) {
      found = children[i];
    } else if (depth < 2) {
      found = find_titled(display, children[i], title, depth + 1);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (const int shift : {0, 8, 16}) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

}  // namespace

std::optional<unsigned long> client_window_titled(const std::string& title) {
  Connection c;
  if (c.display == nullptr) return std::nullopt;
  return find_titled(c.display, DefaultRootWindow(c.display), title, 0);
}

bool has_focus(unsigned long window) {
  Connection c;
  if (c.display == nullptr) return false;
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(c.display, &focused, &revert);
  return focused == window;
}

bool window_manager_running() {
  Connection c;
  if (c.display == nullptr) return false;
  const Atom check = XInternAtom(c.display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  const bool found = XGetWindowProperty(c.display, DefaultRootWindow(c.display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &items, &after, &value) == Success &&
                     value != nullptr && items == 1;
  if (value != nullptr) XFree(value);
  return found;
}

WindowManager::WindowManager() {
  char program[] = "openbox";
  char* args[] = {program, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, program, &actions, nullptr, args, environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ > 0) running_ = eventually(window_manager_running, std::chrono::seconds(20));
}

WindowManager::~WindowManager() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::optional<Point> find_colour_run(unsigned long window, std::uint32_t colour, int tolerance, int length) {
  Connection c;
  if (c.display == nullptr) return std::nullopt;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(c.display, window, &attributes) == 0) return std::nullopt;
  XImage* image = XGetImage(c.display, window, 0, 0, static_cast<unsigned int>(attributes.width),
                            static_cast<unsigned int>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  std::optional<Point> found;
  for (int y = 0; y < attributes.height && !found; ++y) {
    int run = 0;
    for (int x = 0; x < attributes.width; ++x) {
      run = near(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF), colour, tolerance) ? run + 1 : 0;
      if (run == length) {
        found = Point{x - length / 2, y};
        break;
      }
    }
  }
  XDestroyImage(image);
  return found;
}

std::optional<std::uint32_t> screen_colour_at(int x, int y) {
  Connection c;
  if (c.display == nullptr) return std::nullopt;
  return colour_at(DefaultRootWindow(c.display), x, y);
}

std::optional<std::uint32_t> colour_at(unsigned long window, int x, int y) {
  Connection c;
  if (c.display == nullptr) return std::nullopt;
  XImage* image = XGetImage(c.display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  // The tests' screens are 24-bit TrueColor: the pixel value is the colour.
  const auto rgb = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return rgb;
}

std::optional<ScreenRect> screen_rect(unsigned long window) {
  Connection c;
  if (c.display == nullptr) return std::nullopt;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(c.display, window, &attributes) == 0) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (XTranslateCoordinates(c.display, window, DefaultRootWindow(c.display), 0, 0, &x, &y, &child) == 0) {
    return std::nullopt;
  }
  return ScreenRect{x, y, attributes.width, attributes.height};
}

Cover::Cover(const ScreenRect& where, std::uint32_t colour) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  display_ = display;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = colour;
  const Window w = XCreateWindow(display, DefaultRootWindow(display), where.x, where.y,
                                 static_cast<unsigned int>(where.width), static_cast<unsigned int>(where.height), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(display, w);
  XSync(display, False);
  window_ = w;
}

Cover::~Cover() {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  if (window_ != 0) XDestroyWindow(display, window_);
  XSync(display, False);
  XCloseDisplay(display);
}

bool move_window(unsigned long window, int x, int y) {
  Connection c;
  if (c.display == nullptr) return false;
  XMoveWindow(c.display, window, x, y);
  XSync(c.display, False);
  return true;
}

}  // namespace vesk::testing
