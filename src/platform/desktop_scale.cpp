/*
 * Works out the X11 scale factor from GDK_SCALE or the Xft.dpi resource, which is read from the
 * root window's RESOURCE_MANAGER over the X display of SDL's hidden wake window. Parsing is kept
 * apart from reading: x11_scale takes both inputs as text, so window_units_per_point only gathers
 * them and returns 1 for other drivers before any X call.
 */
#include "platform/desktop_scale.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/display.h"

namespace vesk::platform {
namespace {

// The DPI that counts as scale 1: Xft.dpi 144 gives 144 / 96 = 1.5.
constexpr double BASE_DPI = 96;

std::string_view trim(std::string_view s) {
  // Only spaces, tabs and carriage returns are trimmed; an all-blank string gives an empty view,
  // which positive_number rejects.
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// A positive, finite decimal number and nothing else but surrounding blanks.
std::optional<double> positive_number(std::string_view text) {
  const std::string_view s = trim(text);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Trailing text, infinities, zero and negatives are refused: " 2 " gives 2, while "2x" and "0"
  // give nothing.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value) || value <= 0) {
    return std::nullopt;
  }
  return value;
}

// RESOURCE_MANAGER of the first screen's root window, read from the server SDL is connected to.
std::optional<std::string> x_resources() {
  // Without the wake window (video not started) there is no display handle to ask.
  SDL_Window* wake = SDL_GetWindowFromID(wake_window_id());
  if (wake == nullptr) return std::nullopt;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // A non-X11 window system gives nothing here, so the caller uses GDK_SCALE alone or 1.
  if (SDL_GetWindowWMInfo(wake, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  Display* display = info.info.x11.display;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The whole property (its length is counted in 32-bit units), as text.
  const int read = XGetWindowProperty(display, RootWindow(display, 0), XA_RESOURCE_MANAGER, 0, 1 << 24, False,
                                      XA_STRING, &type, &format, &count, &after, &data);
  std::optional<std::string> text;
  if (read == Success && data != nullptr && type == XA_STRING && format == 8) {
    text.emplace(reinterpret_cast<const char*>(data), count);
  }
  // Freed whatever the outcome, since a failed type or format check can still leave data
  // allocated.
  if (data != nullptr) XFree(data);
  return text;
}

std::optional<double> xft_dpi(std::string_view resources) {
  std::optional<double> dpi;
  while (!resources.empty()) {
    const auto newline = resources.find('\n');
    const std::string_view line = resources.substr(0, newline);
    // A last line without a newline is still read, and the loop ends after it.
    resources = newline == std::string_view::npos ? std::string_view() : resources.substr(newline + 1);
    const auto colon = line.find(':');
    // Only the exact key Xft.dpi counts; lines without a colon and other resources are skipped.
    if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "Xft.dpi") continue;
    // Overwritten on each match, so the last Xft.dpi line wins, and an invalid later line clears
    // an earlier valid one.
    dpi = positive_number(line.substr(colon + 1));
  }
  return dpi;
}

}  // namespace

float x11_scale(std::optional<std::string_view> gdk_scale, std::optional<std::string_view> resources) {
  if (gdk_scale) {
    // GDK_SCALE wins over Xft.dpi even below 1, e.g. 0.5.
    if (const auto scale = positive_number(*gdk_scale)) return static_cast<float>(*scale);
  }
  if (resources) {
    // A DPI of 96 or below gives 1, so Xft.dpi never shrinks windows; 120 gives 1.25.
    if (const auto dpi = xft_dpi(*resources); dpi && *dpi / BASE_DPI > 1) return static_cast<float>(*dpi / BASE_DPI);
  }
  return 1;
}

float window_units_per_point() {
  const char* driver = SDL_GetCurrentVideoDriver();
  // Only the x11 driver is measured; any other driver, or none, gives 1.
  if (driver == nullptr || std::string_view(driver) != "x11") return 1;
  const char* gdk_scale = std::getenv("GDK_SCALE");
  const auto resources = x_resources();
  return x11_scale(gdk_scale != nullptr ? std::optional<std::string_view>(gdk_scale) : std::nullopt,
                   resources ? std::optional<std::string_view>(*resources) : std::nullopt);
}

}  // namespace vesk::platform
