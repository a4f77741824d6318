// The desktop of the tests, so that they pass on a machine with neither display nor bus: a
// private X display (Xvfb), a private session bus (dbus-daemon), a settings portal the test
// plays, and a handler that scripts an event loop. Some of the program's desktop state exists once
// per process (its display connection, its event loop, its watch of the appearance); the tests of
// one process share those through test_display(), test_event_loop() and use_appearance().
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include "core/channel.h"
#include "platform/application.h"
#include "platform/event_loop.h"

extern char** environ;

namespace vesk::testing {

// Starts `argv` with `fd` inherited and reads one line that the child writes to it.
struct SpawnedWithLine {
  pid_t pid = -1;
  std::string line;
};

inline SpawnedWithLine spawn_and_read_line(std::vector<std::string> argv, std::chrono::seconds timeout) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // The write end must survive exec; the read end must not.
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  for (auto& a : argv) {
    const auto pos = a.find("{fd}");
    if (pos != std::string::npos) a.replace(pos, 4, std::to_string(fds[1]));
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Quiet children: their chatter is not the test's output.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  SpawnedWithLine out;
  const int rc = posix_spawnp(&out.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    out.pid = -1;
    return out;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) break;
    const ssize_t n = ::read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    out.line += c;
  }
  ::close(fds[0]);
  return out;
}

inline void stop_child(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// An X server of the test's own; DISPLAY points at it while this lives.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    auto s = spawn_and_read_line(
        {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"},
        std::chrono::seconds(20));
    pid_ = s.pid;
    if (pid_ > 0 && !s.line.empty()) {
      display_ = ":" + s.line;
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::unsetenv("WAYLAND_DISPLAY");
    }
  }
  ~PrivateDisplay() { stop_child(pid_); }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  [[nodiscard]] bool ok() const { return !display_.empty(); }
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A session bus of the test's own, without any activatable service;
// DBUS_SESSION_BUS_ADDRESS points at it while this lives.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    // A directory of its own: a process may run two buses at once.
    std::string dir = (std::filesystem::temp_directory_path() / "vesk-bus-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return;
    dir_ = dir;
    const auto config = dir_ / "session.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:dir="
                          << dir_.string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    auto s = spawn_and_read_line(
        {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address={fd}"},
        std::chrono::seconds(20));
    pid_ = s.pid;
    address_ = s.line;
    if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateSessionBus() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  [[nodiscard]] bool ok() const { return !address_.empty(); }
  [[nodiscard]] const std::string& address() const { return address_; }
  // The daemon's process and the directory of its socket, for a caller that must end them itself
  // (a benchmark stopped by a signal).
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  // Ends the bus daemon: every connection to it breaks.
  void stop() { stop_child(pid_); }

 private:
  pid_t pid_ = -1;
  std::filesystem::path dir_;
  std::string address_;
};

// The settings portal as the test plays it: Read answers a variant inside a variant, as the
// portal's first interface version does.
class FakePortal {
 public:
  explicit FakePortal(std::uint32_t color_scheme) {
    connection_ = sdbus::createSessionBusConnection();
    object_ = sdbus::createObject(*connection_, "/org/freedesktop/portal/desktop");
    object_->registerMethod("org.freedesktop.portal.Settings", "Read", "ss", "v",
                            [color_scheme](sdbus::MethodCall call) {
                              std::string ns, key;
                              call >> ns >> key;
                              auto reply = call.createReply();
                              reply.openVariant("v");
                              reply << sdbus::Variant(color_scheme);
                              reply.closeVariant();
                              reply.send();
                            });
    object_->registerSignal("org.freedesktop.portal.Settings", "SettingChanged", "ssv");
    object_->finishRegistration();
    connection_->requestName("org.freedesktop.portal.Desktop");
    connection_->enterEventLoopAsync();
  }
  ~FakePortal() {
    connection_->leaveEventLoop();
    object_.reset();
  }
  void change(const std::string& ns, const std::string& key, std::uint32_t value) {
    object_->emitSignal("SettingChanged")
        .onInterface("org.freedesktop.portal.Settings")
        .withArguments(ns, key, sdbus::Variant(value));
  }

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
};

// A handler whose three callbacks are functions the test sets.
struct ScriptedHandler : platform::EventHandler {
  std::function<void(platform::EventLoop&)> on_resumed = [](platform::EventLoop&) {};
  std::function<void(platform::EventLoop&)> on_about_to_wait = [](platform::EventLoop&) {};
  std::function<void(platform::EventLoop&, platform::WindowId, const platform::WindowEvent&)> on_window_event =
      [](platform::EventLoop&, platform::WindowId, const platform::WindowEvent&) {};

  void resumed(platform::EventLoop& l) override { on_resumed(l); }
  void about_to_wait(platform::EventLoop& l) override { on_about_to_wait(l); }
  void window_event(platform::EventLoop& l, platform::WindowId id, const platform::WindowEvent& e) override {
    on_window_event(l, id, e);
  }
};

// A key of a window pressed or released, pushed onto SDL's queue as the X server's would arrive.
inline void push_key(platform::WindowId window, SDL_Keycode key, bool pressed, std::uint16_t modifiers = KMOD_NONE,
                     SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN, std::uint8_t repeat = 0) {
  SDL_Event e{};
  e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window;
  e.key.state = pressed ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = modifiers;
  SDL_PushEvent(&e);
}

// A window event of a window (SDL_WINDOWEVENT_CLOSE, _SIZE_CHANGED...) pushed onto SDL's queue.
inline void push_window_event(platform::WindowId window, std::uint8_t kind) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window;
  e.window.event = kind;
  SDL_PushEvent(&e);
}

// ---------------- once per process ----------------

// The X server of this test process, started at the first call and stopped when the process ends:
// the program connects to a display once per process and keeps that connection. Each call points
// DISPLAY at it again, as a test may have changed it; ok() is false when Xvfb did not start.
inline PrivateDisplay& test_display() {
  static PrivateDisplay display;
  if (display.ok()) {
    ::setenv("DISPLAY", display.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  return display;
}

// The event loop of this test process (the program creates one per process), made at the first
// call on the main thread and handed to each test waiting for events; null when it cannot be made.
inline platform::EventLoop* test_event_loop() {
  static const auto loop = []() -> std::unique_ptr<platform::EventLoop> {
    auto made = platform::EventLoop::create();
    return made ? std::move(*made) : nullptr;
  }();
  if (loop) loop->set_control_flow(platform::ControlFlow::Wait);
  return loop.get();
}

// Makes the desktop's appearance dark or light and waits until the program has taken it in; false
// when it did not within 10 s. The program watches the appearance once per process, so the first
// call starts a session bus and a settings portal of the process's own and makes the program
// watch them; later calls change the portal's colour scheme. DBUS_SESSION_BUS_ADDRESS stays as the
// test set it. Call it before anything of the program starts watching.
inline bool use_appearance(bool dark) {
  using namespace std::chrono_literals;
  auto& app = platform::Application::shared();
  auto [tx, rx] = channel<bool>();
  app.set_appearance_listener([tx = std::move(tx)] { tx.send(true); });
  struct Portal {
    explicit Portal(bool dark) {
      const char* set = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      const std::optional<std::string> address = set ? std::optional<std::string>(set) : std::nullopt;
      bus = std::make_unique<PrivateSessionBus>();
      if (bus->ok()) {
        fake = std::make_unique<FakePortal>(dark ? 1 : 0);
        platform::Application::shared().watch_appearance();
      }
      if (address) ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
      else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<FakePortal> fake;
  };
  static bool first = true;
  static Portal portal(dark);
  if (!portal.fake) return false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  if (first) {
    // The portal's first answer must be in before any change, or it could overtake one.
    first = false;
    if (!rx.recv_timeout(10s)) return false;
  }
  if (app.dark_appearance() == dark) return true;
  portal.fake->change("org.freedesktop.appearance", "color-scheme", dark ? 1 : 0);
  while (app.dark_appearance() != dark) {
    if (!rx.recv_timeout(deadline - std::chrono::steady_clock::now())) return false;
  }
  return true;
}

}  // namespace vesk::testing
