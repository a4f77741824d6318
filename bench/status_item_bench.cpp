// The tray's start-up and idle cost. The program plays the session: it starts a private
// dbus-daemon, plays the StatusNotifierWatcher, and starts itself again as the tray process
// (`--tray`), which creates the event loop and a status item with a small menu and registers.
//
//   status_item_bench [--runs=N] [--idle=SECONDS]
//
// Reports the time from starting the tray process to the watcher receiving its registration
// (over N starts), and the CPU time the tray process uses while it idles for SECONDS after
// registering, scaled to 60 s.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include "bench_support.h"
#include "core/channel.h"
#include "platform/event_loop.h"
#include "platform/main_queue.h"
#include "platform/menu.h"
#include "platform/status_item.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace vesk;
using namespace vesk::bench;
using namespace vesk::platform;

// ---------------- the tray process ----------------

struct NoHandler : EventHandler {
  void resumed(EventLoop&) override {}
  void about_to_wait(EventLoop&) override {}
  void window_event(EventLoop&, WindowId, const WindowEvent&) override {}
};

int run_tray(long idle_seconds, int report_fd) {
  auto loop = EventLoop::create();
  if (!loop) {
    std::fprintf(stderr, "loop: %s\n", loop.error().message().c_str());
    return 1;
  }
  auto menu = Menu::create();
  for (const char* title : {"Anthropic API", "智谱 GLM", "MiniMax"}) menu->add_item(MenuItem::create(title));
  menu->add_item(MenuItem::separator());
  for (const char* title : {"配置...", "测试"}) menu->add_item(MenuItem::create(title));
  menu->add_item(MenuItem::separator());
  for (const char* title : {"关于vesk", "退出"}) menu->add_item(MenuItem::create(title));

  std::atomic<bool> once{false};
  StatusItemOptions options;
  options.on_registered = [&] {
    if (once.exchange(true)) return;
    if (idle_seconds <= 0) ::_exit(0);
    // A sleeping helper thread marks the end of the idle period; the loop itself gets no timer.
    const double cpu_at_registration = process_cpu_ms();
    std::thread([=] {
      std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
      main_queue::post([=] {
        const double idle_cpu = process_cpu_ms() - cpu_at_registration;
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        const std::string line = std::to_string(cpu_at_registration) + " " + std::to_string(idle_cpu) + " " +
                                 std::to_string(ru.ru_nvcsw + ru.ru_nivcsw) + "\n";
        (void)!::write(report_fd, line.data(), line.size());
        ::_exit(0);
      });
    }).detach();
  };
  auto tray = StatusItem::create(menu, options);
  if (!tray) {
    std::fprintf(stderr, "tray: %s\n", tray.error().message().c_str());
    return 1;
  }
  NoHandler handler;
  (*loop)->run(handler);
  return 0;
}

// ---------------- the session ----------------

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's report pipe
};

Child spawn_self(const char* self, std::vector<std::string> args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  args.insert(args.begin(), self);
  args.push_back("--report-fd=" + std::to_string(fds[1]));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  if (posix_spawn(&c.pid, self, nullptr, nullptr, argv.data(), environ) != 0) c.pid = -1;
  ::close(fds[1]);
  c.out = fds[0];
  return c;
}

std::string read_line(int fd, int timeout_ms) {
  std::string out;
  char ch;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) break;
    if (::read(fd, &ch, 1) <= 0 || ch == '\n') break;
    out += ch;
  }
  return out;
}

struct Daemon {
  pid_t pid = -1;
  std::filesystem::path dir;
  ~Daemon() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

bool start_bus(Daemon& d) {
  d.dir = std::filesystem::temp_directory_path() / ("vesk-bench-bus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(d.dir);
  const auto config = d.dir / "session.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << d.dir.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  int fds[2];
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::string a0 = "dbus-daemon", a1 = "--config-file=" + config.string(), a2 = "--nofork", a3 = "--nopidfile",
              a4 = "--print-address=" + std::to_string(fds[1]);
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  if (posix_spawnp(&d.pid, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) return false;
  ::close(fds[1]);
  const std::string address = read_line(fds[0], 20'000);
  ::close(fds[0]);
  if (address.empty()) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return true;
}

int run_session(const char* self, long runs, long idle_seconds) {
  Daemon daemon;
  if (!start_bus(daemon)) {
    std::fprintf(stderr, "could not start dbus-daemon\n");
    return 1;
  }
  auto [tx, rx] = channel<Clock::time_point>();
  auto connection = sdbus::createSessionBusConnection();
  auto watcher = sdbus::createObject(*connection, STATUS_WATCHER_PATH);
  watcher->registerMethod("RegisterStatusNotifierItem")
      .onInterface(STATUS_WATCHER_NAME)
      .implementedAs([tx = std::move(tx)](const std::string&) { tx.send(Clock::now()); });
  watcher->finishRegistration();
  connection->requestName(STATUS_WATCHER_NAME);
  connection->enterEventLoopAsync();

  std::vector<double> start_ms;
  for (long i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    Child c = spawn_self(self, {"--tray", "--idle=0"});
    auto registered = rx.recv_timeout(std::chrono::seconds(30));
    if (!registered) {
      std::fprintf(stderr, "run %ld: no registration\n", i);
      return 1;
    }
    start_ms.push_back(std::chrono::duration<double, std::milli>(*registered - t0).count());
    ::waitpid(c.pid, nullptr, 0);
    ::close(c.out);
  }
  std::sort(start_ms.begin(), start_ms.end());
  std::printf("process start to registration over %ld starts: min %.1f ms, median %.1f ms, max %.1f ms\n", runs,
              start_ms.front(), start_ms[start_ms.size() / 2], start_ms.back());

  if (idle_seconds > 0) {
    Child c = spawn_self(self, {"--tray", "--idle=" + std::to_string(idle_seconds)});
    if (!rx.recv_timeout(std::chrono::seconds(30))) {
      std::fprintf(stderr, "idle run: no registration\n");
      return 1;
    }
    const std::string report = read_line(c.out, static_cast<int>(idle_seconds * 1000 + 30'000));
    ::waitpid(c.pid, nullptr, 0);
    double at_registration = 0, idle = 0;
    long switches = 0;
    if (std::sscanf(report.c_str(), "%lf %lf %ld", &at_registration, &idle, &switches) != 3) {
      std::fprintf(stderr, "idle run: no report\n");
      return 1;
    }
    std::printf("CPU time of the tray process up to registration: %.2f ms\n", at_registration);
    std::printf(
        "CPU time while idle for %ld s: %.3f ms (scaled to 60 s: %.3f ms; goal <= 5 ms); "
        "context switches in the whole run: %ld\n",
        idle_seconds, idle, idle * 60.0 / static_cast<double>(idle_seconds), switches);
  }
  connection->leaveEventLoop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (has_flag(argc, argv, "--tray")) {
    return run_tray(arg_value(argc, argv, "idle", 0), static_cast<int>(arg_value(argc, argv, "report-fd", 1)));
  }
  // The tray process is this program again, by its own path.
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  return run_session(self, arg_value(argc, argv, "runs", 5), arg_value(argc, argv, "idle", 10));
}
