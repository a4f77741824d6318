// Alerts and the small system helpers: modal alerts (one default button, "好", or the buttons
// given, answering with the response code of the one chosen), bringing a window to the front, and
// opening a URL with the desktop's default handler. Alerts belong to the main thread: elsewhere
// they log a warning (notices) or answer nothing (questions) and show nothing.
//
// An alert is a modal window of the program's own, drawn with Dear ImGui in the CJK font. While it
// is up the main thread serves nothing else: no main-queue block runs, no handler is called; the
// events of other windows wait until it is gone, except clicks and key presses aimed at them,
// which a modal alert refuses; a window the alert uncovers shows its last frame again at once.
// Return chooses the first button, Escape (and the window's close button) the last. Tests
// replace the presenter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SDL.h>

#include "core/error.h"
#include "platform/display.h"

namespace vesk::platform {

enum class AlertStyle : std::uint8_t { Warning = 0, Informational = 1 };

// The response of the first button; the n-th button answers ALERT_FIRST_BUTTON_RETURN + n - 1.
inline constexpr int ALERT_FIRST_BUTTON_RETURN = 1000;
// The title of the single button an alert has when none is given.
inline constexpr const char* ALERT_DEFAULT_BUTTON = "好";

struct AlertRequest {
  std::string title;
  std::string message;
  AlertStyle style = AlertStyle::Warning;
  // Empty: the single default button.
  std::vector<std::string> buttons;
};

// Shows an alert and returns when it is dismissed, with the response code of the chosen button.
// Called on the main thread only.
class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  virtual int present(const AlertRequest& request) = 0;
};

// Replaces the presenter (main thread); null brings back the window presenter.
void set_alert_presenter(std::shared_ptr<AlertPresenter> presenter);

// The window presenter. `on_frame`, when set, runs on the main thread after each frame the alert
// has painted, with the alert window's id and the frame's number (from 1); an answer it returns
// dismisses the alert with that response (screenshot tests). Before it opens a window it makes
// sure that a display would show it (ensure_visible_display); when none would, or no window can
// be opened, it answers the last button at once after an ERROR line that holds the alert's title
// and text.
struct WindowAlertOptions {
  std::function<std::optional<int>(WindowId window, int frame)> on_frame;
};
[[nodiscard]] std::shared_ptr<AlertPresenter> make_window_alert_presenter(WindowAlertOptions options = {});

// A notice with the default button. Off the main thread: a warning in the log and nothing shown.
// After it is dismissed, a debug line names its title.
void show_alert(std::string_view title, std::string_view message, AlertStyle style);
// The same notice with one explicit button "好" and no line after it.
void show_ok_alert(std::string_view title, std::string_view message, AlertStyle style);
// A question with the buttons given (first = default). None off the main thread (nothing shown,
// no line), else the chosen button's response code.
[[nodiscard]] std::optional<int> run_alert(std::string_view title, std::string_view message, AlertStyle style,
                                           std::vector<std::string> buttons);

// Restores a minimised window, shows and raises it and gives it the focus. Errors: off the main
// thread "必须在主线程调用"; a window the toolkit does not know, with the toolkit's own text.
[[nodiscard]] Result<void> activate_window(SDL_Window* window);

// Whether the text is a valid absolute URL (RFC 3986: a scheme, ":", and only characters a URL
// may hold, percent escapes well formed).
[[nodiscard]] bool is_valid_absolute_url(std::string_view url);

// Hands the URL to xdg-open (started directly with an argument vector, never through a shell).
// An invalid URL is logged as an error and nothing is started; otherwise an info line names the
// URL, whether or not the handler manages to open it.
void open_url(std::string_view url);

}  // namespace vesk::platform
