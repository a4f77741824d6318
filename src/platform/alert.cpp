/*
 * Routes every alert through one replaceable presenter, and adds two desktop helpers. The
 * presenter lives in a function-local static that starts empty and is filled with the window
 * presenter on first use. set_alert_presenter overwrites it, and a null overwrite makes the next
 * alert build a fresh window presenter. Each alert entry point checks for the main thread before
 * it touches the slot. open_url validates the text first, then spawns the opener with posix_spawnp
 * and reaps it on a detached thread.
 */
#include "platform/alert.h"

#include <cctype>
#include <csignal>
#include <string>

#include <spawn.h>
#include <sys/wait.h>

#include "core/log.h"
#include "core/thread.h"
#include "platform/main_queue.h"
#include "platform/main_thread.h"

// The process environment, passed unchanged to the spawned opener.
extern char** environ;

namespace vesk::platform {
namespace {

// Main thread only.
std::shared_ptr<AlertPresenter>& presenter_slot() {
  static std::shared_ptr<AlertPresenter> slot;
  return slot;
}

std::shared_ptr<AlertPresenter> current_presenter() {
  auto& slot = presenter_slot();
  // The presenter is created on first use, and again after a null was set, so callers never
  // receive an empty pointer.
  if (!slot) slot = make_window_alert_presenter();
  return slot;
}

int present(std::string_view title, std::string_view message, AlertStyle style, std::vector<std::string> buttons) {
  // Held for the call: a presenter replaced while its alert is up stays alive until it returns.
  auto presenter = current_presenter();
  return presenter->present(AlertRequest{std::string(title), std::string(message), style, std::move(buttons)});
}

// Applies to scheme characters after the first letter: "svn+ssh" passes, while "ht_tp" fails on
// '_'.
bool is_scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// unreserved, gen-delims and sub-delims of RFC 3986.
bool is_url_char(char c) {
  // The cast keeps bytes above 127 from reaching isalnum as negative values.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
  }
}

}  // namespace

void set_alert_presenter(std::shared_ptr<AlertPresenter> presenter) { presenter_slot() = std::move(presenter); }

void show_alert(std::string_view title, std::string_view message, AlertStyle style) {
  if (!is_main_thread()) {
    log::warn(log::target::platform, "无法在非主线程显示弹框");
    return;
  }
  // With no buttons the presenter supplies the single default one, and the response it returns is
  // dropped.
  present(title, message, style, {});
  log::debug(log::target::platform, "弹框已显示: {}", title);
}

void show_ok_alert(std::string_view title, std::string_view message, AlertStyle style) {
  if (!is_main_thread()) {
    log::warn(log::target::platform, "无法在非主线程显示弹框");
    return;
  }
  present(title, message, style, {ALERT_DEFAULT_BUTTON});
}

std::optional<int> run_alert(std::string_view title, std::string_view message, AlertStyle style,
                             std::vector<std::string> buttons) {
  if (!is_main_thread()) return std::nullopt;
  return present(title, message, style, std::move(buttons));
}

Result<void> activate_window(SDL_Window* window) {
  if (!is_main_thread()) return fail("必须在主线程调用");
  // SDL answers 0 for a window it does not know and leaves the reason in SDL_GetError.
  if (SDL_GetWindowID(window) == 0) return fail(SDL_GetError());
  if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(window);
  SDL_ShowWindow(window);
  SDL_RaiseWindow(window);
  log::debug(log::target::platform, "窗口已激活并移到最前面");
  return {};
}

bool is_valid_absolute_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    if (!is_scheme_char(url[i])) return false;
  }
  bool fragment = false;
  for (std::size_t i = colon + 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == '%') {
      // Two hex digits must follow the '%'. For "a:%4" (size 4, '%' at 2), 2 + 2 >= 4 rejects it
      // before url[4] is read.
      if (i + 2 >= url.size() || !is_hex(url[i + 1]) || !is_hex(url[i + 2])) return false;
      i += 2;
      continue;
    }
    if (c == '#') {
      // '#' is also accepted by is_url_char, so only this branch limits a URL to one '#'.
      if (fragment) return false;
      fragment = true;
      continue;
    }
    if (!is_url_char(c)) return false;
  }
  // An empty remainder passes too, so "a:" is valid.
  return true;
}

void open_url(std::string_view url) {
  if (!is_valid_absolute_url(url)) {
    log::error(log::target::platform, "无效的 URL: {}", url);
    return;
  }
  std::string program = "xdg-open";
  std::string argument(url);
  // argv needs mutable char*, so the program name and URL are copied into local strings that
  // outlive the spawn call.
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with no signals blocked, whatever mask this thread has. Without the flag set
  // below, the attribute's mask would be ignored.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawnp searches PATH for the program and reports failure as an error number in rc, not
  // through errno.
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (rc == 0) {
    // The opener ends on its own; its exit status is collected so that it leaves no zombie.
    auto reaper = spawn_detached([pid] {
      int status = 0;
      // waitpid is retried only on EINTR; any other failure ends the thread without a status.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    });
    if (!reaper) log::warn(log::target::platform, "无法启动 xdg-open 的回收线程: {}", reaper.error().message());
  }
  log::info(log::target::platform, "已打开 URL: {}", url);
}

}  // namespace vesk::platform
