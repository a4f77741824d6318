// Figures of the real program in the tray, under the caller's display and a private session bus:
// start to registration, resident memory after start, CPU time while idle, click to
// settings.json replaced over a series of switches (median, from the log's own time stamps), how
// long each read lease is held during those switches, by file, and how many outside replaces of profiles.toml the program kept when they landed shortly before a
// click, 0-5 ms after it or 5-50 ms after it, and what a click right after an outside rewrite in
// place costs beyond the writer's own time. Prints one line per figure, as it has it. Arguments:
// program, idle seconds, number of clicks, rounds of outside replaces per band.
//
// Whichever way it ends (a figure it cannot take, an exception, SIGINT, SIGTERM or SIGHUP), it ends
// the program it started and its bus daemon and removes its temporary directories.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "../tests/support/desktop.h"
#include "../tests/support/loopback_only.h"
#include "../tests/support/tray_peer.h"
#include "bench_support.h"
#include "core/profiles_store.h"

extern char** environ;

namespace {

using namespace std::chrono;

// What the benchmark started, for its end: the processes to kill and the directories to remove.
// A signal ends them all from its handler, with only async-signal-safe calls on what was prepared
// here (kill, fork and exec of rm, waitpid, _exit). A normal end or an exception ends those that
// no object of their own ends (`by_signal_only` marks the others: the bus daemon, whose object
// ends it and its directory).
class Started {
 public:
  Started() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction action {};
      action.sa_handler = on_signal;
      sigemptyset(&action.sa_mask);
      ::sigaction(sig, &action, nullptr);
    }
  }
  ~Started() { end(false); }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  static void process(pid_t pid, bool by_signal_only = false) {
    if (pid > 0 && process_count_ < MAX) processes_[process_count_++] = {pid, by_signal_only};
  }
  static void directory(const std::string& dir, bool by_signal_only = false) {
    if (dir.empty() || dir_count_ >= MAX) return;
    std::snprintf(dirs_[dir_count_].path, sizeof dirs_[0].path, "%s", dir.c_str());
    dirs_[dir_count_++].by_signal_only = by_signal_only;
  }

 private:
  static constexpr int MAX = 8;
  struct Process {
    pid_t pid;
    bool by_signal_only;
  };
  struct Directory {
    char path[512];
    bool by_signal_only;
  };

  static void end(bool signalled) {
    for (int i = process_count_; i-- > 0;) {
      if (processes_[i].pid <= 0 || processes_[i].by_signal_only) continue;
      ::kill(processes_[i].pid, SIGKILL);
      ::waitpid(processes_[i].pid, nullptr, 0);
      processes_[i].pid = -1;
    }
    for (int i = 0; i < dir_count_; ++i) {
      if (dirs_[i].by_signal_only && !signalled) continue;
      char rm[] = "/bin/rm";
      char flags[] = "-rf";
      char* argv[] = {rm, flags, dirs_[i].path, nullptr};
      const pid_t child = ::fork();
      if (child == 0) {
        ::execv(rm, argv);
        ::_exit(127);
      }
      if (child > 0) ::waitpid(child, nullptr, 0);
    }
    // The bus daemon last, right before the process ends: the bus threads of the peers fail once
    // it is gone, and a failed one ends the process.
    if (!signalled) return;
    for (int i = 0; i < process_count_; ++i) {
      if (processes_[i].pid > 0) ::kill(processes_[i].pid, SIGKILL);
    }
  }
  static void on_signal(int sig) {
    end(true);
    ::_exit(128 + sig);
  }

  static inline Process processes_[MAX]{};
  static inline int process_count_ = 0;
  static inline Directory dirs_[MAX]{};
  static inline int dir_count_ = 0;
};

// How long the program holds each read lease, from /proc/locks read over and over on a thread of
// its own while the clicks run (each read takes some microseconds: a hold is known to about that).
// A lease is counted for the file whose inode it is on when it is first seen.
class LeaseSampler {
 public:
  LeaseSampler(pid_t pid, std::vector<std::pair<std::string, std::string>> files)
      : pid_(std::to_string(pid)), files_(std::move(files)), thread_([this] { run(); }) {}
  ~LeaseSampler() { stop(); }
  LeaseSampler(const LeaseSampler&) = delete;
  LeaseSampler& operator=(const LeaseSampler&) = delete;

  // The holds seen, by file name, in milliseconds.
  std::map<std::string, std::vector<double>> stop() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
    for (auto& [inode, hold] : open_)
      done_[hold.file].push_back(duration<double, std::milli>(hold.last - hold.first).count());
    open_.clear();
    return done_;
  }

 private:
  struct Hold {
    std::string file;
    steady_clock::time_point first, last;
  };

  void run() {
    while (running_.load()) {
      const auto now = steady_clock::now();
      std::ifstream locks("/proc/locks");
      std::set<std::string> seen;
      for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, state, mode, pid, where;
        fields >> number >> kind >> state >> mode >> pid >> where;
        if (kind != "LEASE" || pid != pid_) continue;
        const std::string inode = where.substr(where.rfind(':') + 1);
        seen.insert(inode);
        auto it = open_.find(inode);
        if (it == open_.end()) open_.emplace(inode, Hold{file_of(inode), now, now});
        else it->second.last = now;
      }
      for (auto it = open_.begin(); it != open_.end();) {
        if (seen.count(it->first) != 0) {
          ++it;
          continue;
        }
        done_[it->second.file].push_back(duration<double, std::milli>(now - it->second.first).count());
        it = open_.erase(it);
      }
    }
  }

  std::string file_of(const std::string& inode) const {
    for (const auto& [name, path] : files_) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && std::to_string(st.st_ino) == inode) return name;
    }
    return "(an earlier version)";
  }

  std::string pid_;
  std::vector<std::pair<std::string, std::string>> files_;
  std::atomic<bool> running_{true};
  std::map<std::string, Hold> open_;
  std::map<std::string, std::vector<double>> done_;
  std::thread thread_;
};

// Microseconds since midnight of a log line's time stamp.
double stamp_us(const std::string& line) {
  int h = std::stoi(line.substr(11, 2)), m = std::stoi(line.substr(14, 2)), s = std::stoi(line.substr(17, 2));
  long us = std::stol(line.substr(20, 6));
  return ((h * 60 + m) * 60 + s) * 1e6 + static_cast<double>(us);
}

}  // namespace

int run(int argc, char** argv) {
  const Started started;
  const char* program = argc > 1 ? argv[1] : "vesk.app/Contents/MacOS/vesk";
  const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int clicks = argc > 3 ? std::atoi(argv[3]) : 31;
  const int replace_rounds = argc > 4 ? std::atoi(argv[4]) : 20;
  std::string tmpl = "/tmp/vesk-bench-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::string home = tmpl;
  Started::directory(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  vesk::testing::PrivateSessionBus bus;
  Started::process(bus.pid(), true);
  Started::directory(bus.dir().string(), true);
  const vesk::testing::LoopbackOnly loopback_only;
  if (!vesk::bench::save_sample_profiles()) return 1;
  vesk::testing::FakeWatcher watcher;

  pid_t pid = -1;
  char* args[] = {const_cast<char*>(program), nullptr};
  const auto start = steady_clock::now();
  if (::posix_spawn(&pid, program, nullptr, nullptr, args, environ) != 0) return 1;
  Started::process(pid);
  auto service = watcher.next_registration();
  const auto registered = steady_clock::now();
  if (!service) return 1;
  std::printf("start to registration: %.1f ms\n", duration<double, std::milli>(registered - start).count());
  std::this_thread::sleep_for(milliseconds(300));
  std::printf("resident memory after start: %.1f MB\n", vesk::bench::resident_mb(pid));

  const double cpu_before = vesk::bench::cpu_ms(pid);
  std::this_thread::sleep_for(seconds(idle_seconds));
  const double cpu_idle = vesk::bench::cpu_ms(pid) - cpu_before;
  std::printf("CPU while idle: %.1f ms over %d s (%.1f ms per 60 s)\n", cpu_idle, idle_seconds,
              cpu_idle * 60.0 / idle_seconds);

  // Switches around the three profiles; each click's write of settings.json is timed from the
  // log's own stamps, and from the moment the click was sent to the stamp of the replaced file.
  vesk::testing::FakeHost host(*service);
  std::vector<double> click_stamps;
  LeaseSampler leases(pid, {{"profiles.toml", home + "/.vesk/profiles.toml"},
                            {"settings.json", home + "/.claude/settings.json"},
                            {"~/.claude.json", home + "/.claude.json"}});
  for (int i = 0; i < clicks; ++i) {
    const auto rows = vesk::testing::rows(host.layout().second);
    const auto sent = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    click_stamps.push_back(static_cast<double>(sent % 86400000000LL));
    host.click(rows[static_cast<std::size_t>(i % 3)].id);
    host.next_layout_update();
  }
  std::this_thread::sleep_for(milliseconds(200));
  for (auto& [file, holds] : leases.stop()) {
    std::sort(holds.begin(), holds.end());
    std::printf("read lease on %s held per look: median %.3f ms, max %.3f ms over %zu leases\n", file.c_str(),
                holds[holds.size() / 2], holds.back(), holds.size());
  }
  std::ifstream log(home + "/.vesk/vesk.log");
  std::string line;
  std::vector<double> begins, ends;
  while (std::getline(log, line)) {
    if (line.find("写入 Claude 配置:") != std::string::npos) begins.push_back(stamp_us(line));
    if (line.find("Claude 配置已写入:") != std::string::npos) ends.push_back(stamp_us(line));
  }
  std::vector<double> write_ms, click_ms;
  for (std::size_t i = 0; i < ends.size() && i < begins.size(); ++i) write_ms.push_back((ends[i] - begins[i]) / 1e3);
  for (std::size_t i = 0; i < ends.size() && i < click_stamps.size(); ++i) {
    click_ms.push_back((ends[i] - click_stamps[i]) / 1e3);
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("settings.json write (log stamps): median %.3f ms, max %.3f ms over %zu clicks\n", median(write_ms),
              write_ms.empty() ? 0.0 : *std::max_element(write_ms.begin(), write_ms.end()), write_ms.size());
  std::printf("click sent to settings.json replaced: median %.3f ms over %zu clicks\n", median(click_ms),
              click_ms.size());

  // An editor's save: the text it writes was read before the click, with the second profile
  // renamed; it lands at an offset from the click (negative: before it). Kept when the file holds
  // the rename once both are done; the switch is in it too unless the save landed after the
  // program's own, over it.
  const std::string profiles = home + "/.vesk/profiles.toml";
  auto file_config = [&] {
    std::ifstream in(profiles);
    std::stringstream text;
    text << in.rdbuf();
    return vesk::parse_profiles_toml(text.str());
  };
  std::mt19937 random(20261216);
  struct Band {
    const char* label;
    int from_us, to_us;
  };
  int round = 0;
  for (const Band band : {Band{"before the click (0-5 ms)", -5000, 0}, Band{"0-5 ms after the click", 0, 5000},
                          Band{"5-50 ms after the click", 5000, 50000}}) {
    std::uniform_int_distribution<int> offset(band.from_us, band.to_us);
    int kept = 0, switched = 0;
    for (int i = 0; i < replace_rounds; ++i, ++round) {
      auto config = file_config();
      if (!config) return 1;
      config->profiles[1].name = "外部 " + std::to_string(round);
      const std::string target = config->profiles[round % 2 == 0 ? 0 : 2].id;
      const std::string text = vesk::render_profiles_toml(*config);
      auto save_outside = [&] {
        const std::string temp = profiles + ".editor";
        std::ofstream(temp) << text;
        std::filesystem::rename(temp, profiles);
      };
      const auto rows = vesk::testing::rows(host.layout().second);
      const int at = offset(random);
      if (at < 0) {
        save_outside();
        std::this_thread::sleep_for(microseconds(-at));
        host.click(rows[round % 2 == 0 ? 0 : 2].id);
      } else {
        host.click(rows[round % 2 == 0 ? 0 : 2].id);
        std::this_thread::sleep_for(microseconds(at));
        save_outside();
      }
      // Both done, the outside save taken by the file check, and the menu rebuilt on it.
      std::this_thread::sleep_for(milliseconds(600));
      host.about_to_show(0);
      host.next_layout_update(seconds(2));
      auto after = file_config();
      if (after && after->profiles[1].name == "外部 " + std::to_string(round)) ++kept;
      if (after && after->active == target) ++switched;
    }
    std::printf("outside replaces kept, landing %s: %d of %d (the switch in the file too: %d)\n", band.label, kept,
                replace_rounds, switched);
  }

  // A script that rewrites profiles.toml in place: it truncates the file and writes half of it,
  // the click follows at once, and the rest comes 20 ms later. The program waits for the file to
  // be closed before the switch; the figure is what the click costs beyond the writer's own time,
  // from the close to settings.json replaced.
  auto written_lines = [&] {
    std::ifstream in(home + "/.vesk/vesk.log");
    std::vector<double> stamps;
    for (std::string l; std::getline(in, l);) {
      if (l.find("Claude 配置已写入:") != std::string::npos) stamps.push_back(stamp_us(l));
    }
    return stamps;
  };
  std::vector<double> beyond_ms;
  for (int i = 0; i < replace_rounds; ++i, ++round) {
    auto config = file_config();
    if (!config) return 1;
    config->profiles[1].name = "脚本 " + std::to_string(round);
    const std::string text = vesk::render_profiles_toml(*config);
    const std::size_t before = written_lines().size();
    const auto rows = vesk::testing::rows(host.layout().second);
    const int fd = ::open(profiles.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return 1;
    const std::size_t half = text.size() / 2;
    if (::write(fd, text.data(), half) != static_cast<ssize_t>(half)) return 1;
    host.click(rows[round % 2 == 0 ? 0 : 2].id);
    std::this_thread::sleep_for(milliseconds(20));
    if (::write(fd, text.data() + half, text.size() - half) != static_cast<ssize_t>(text.size() - half)) return 1;
    ::close(fd);
    const auto closed = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    std::vector<double> stamps;
    for (int wait = 0; wait < 300 && (stamps = written_lines()).size() <= before; ++wait) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    if (stamps.size() > before)
      beyond_ms.push_back((stamps[before] - static_cast<double>(closed % 86400000000LL)) / 1e3);
    host.next_layout_update(seconds(2));
  }
  std::printf(
      "click right after an outside rewrite in place, beyond the writer's own time: median %.3f ms, max %.3f ms "
      "over %zu clicks\n",
      median(beyond_ms), beyond_ms.empty() ? 0.0 : *std::max_element(beyond_ms.begin(), beyond_ms.end()),
      beyond_ms.size());

  return 0;
}

int main(int argc, char** argv) {
  // Each figure reaches a pipe or a file as soon as it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tray_program_bench: %s\n", e.what());
    return 1;
  }
}
