// The About panel: a small window of the program's own (280 x 330 points) with the program icon,
// the name, version and maker's lines (eight text runs, two of them links), "反馈问题", "检查更新"
// and the "开机自启" check box that reads and switches the login item. At most one panel is
// open: ABOUT_PANEL holds it and ABOUT_HANDLERS the four objects its controls and its window
// talk to (the controls hold them weakly). Frames are written bottom-up, in the content's
// coordinates with the origin at its bottom left; drawing turns them top down. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/event_loop.h"

struct ImFont;

namespace vesk {

// ---------------- the text ----------------

struct AboutFont {
  float size = 12;
  bool bold = false;
  bool operator==(const AboutFont&) const = default;
};
inline constexpr AboutFont ABOUT_FONT_11{11, false};
inline constexpr AboutFont ABOUT_FONT_12{12, false};
inline constexpr AboutFont ABOUT_FONT_BOLD_14{14, true};
// The controls' own text size.
inline constexpr AboutFont ABOUT_CONTROL_FONT{13, false};

enum class AboutColour : std::uint8_t { Label, SecondaryLabel, Link };

// One run of the attributed text; a link run carries its URL and is underlined.
struct TextRun {
  std::string text;
  AboutFont font;
  AboutColour colour = AboutColour::Label;
  std::string link;
  bool underline = false;
  bool operator==(const TextRun&) const = default;
};
using AttributedText = std::vector<TextRun>;

// Appends one plain run.
void append_attributed_text(AttributedText& text, std::string_view run, AboutFont font, AboutColour colour);
// Appends one link run; a URL that is not a valid absolute URL appends nothing.
void append_attributed_link(AttributedText& text, std::string_view run, std::string_view url, AboutFont font,
                            AboutColour colour);

// The maker's texts around the two links.
inline constexpr const char* ABOUT_ECOSYSTEM_NAME = "山湖工坊";
inline constexpr const char* ABOUT_ECOSYSTEM_SHORT_NAME = "Tarn";
inline constexpr const char* ABOUT_MAKER_LINE = "由 Tarn 工作室设计与开发";
inline constexpr const char* ABOUT_MAKER_SITE_NAME = "vesk.app";

// The eight runs: name, version, tag line, the ecosystem line (name, link, " 生态应用"), the
// maker's line and the maker's site (link).
[[nodiscard]] AttributedText about_text();

// ---------------- geometry ----------------

struct PanelRect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PanelRect&) const = default;
  [[nodiscard]] float center_x() const { return x + w / 2; }
};
inline constexpr float ABOUT_PANEL_WIDTH = 280;
// The window's name, which the window manager shows in its title bar and window list; the panel
// draws no title of its own.
inline constexpr const char* ABOUT_PANEL_TITLE = "关于 vesk";
inline constexpr float ABOUT_PANEL_HEIGHT = 330;
inline constexpr PanelRect ABOUT_ICON_FRAME{108, 221, 64, 64};
inline constexpr PanelRect ABOUT_TEXT_FRAME{0, 50, 280, 161};
inline constexpr PanelRect ABOUT_FEEDBACK_FRAME{45, 16, 90, 24};
inline constexpr PanelRect ABOUT_UPDATE_FRAME{145, 16, 90, 24};
inline constexpr PanelRect ABOUT_CHECKBOX_FRAME{90, 48, 100, 18};
// The text view keeps this much free on either side of its lines.
inline constexpr float ABOUT_LINE_PADDING = 5;
// Line height per point of the line's largest font.
inline constexpr float ABOUT_LEADING = 1.3f;

// The same rectangle with its origin at the top left of the panel.
[[nodiscard]] PanelRect top_down(PanelRect frame);

// A piece of one run on one line, placed top down inside the panel.
struct PlacedRun {
  std::size_t run = 0;
  std::string text;
  PanelRect rect;  // top down
};
using MeasureText = std::function<float(AboutFont font, std::string_view text)>;
// Splits the runs into lines at line feeds and centres every line in the text frame; a line's
// height follows the largest font on it (an empty line: the font of its line feed).
[[nodiscard]] std::vector<PlacedRun> layout_about_text(const AttributedText& text, PanelRect frame,
                                                       const MeasureText& measure);

// ---------------- controls and their targets ----------------

struct AboutButton {
  std::string title;
  PanelRect frame;
  std::function<void(AboutButton& sender)> action;
};

// state: 1 on, 0 off, changed by a click before the action runs.
struct AboutCheckbox {
  std::string title;
  PanelRect frame;
  int state = 0;
  std::function<void(AboutCheckbox& sender)> action;
};

// What the panel asks of the system; tests replace any part.
struct AboutServices {
  std::function<bool()> is_autostart_enabled;
  std::function<void()> cleanup_legacy_launch_agent;
  std::function<Result<std::string>()> app_bundle_path;
  std::function<Result<void>(const std::string& bundle)> enable_autostart;
  std::function<Result<void>(const std::string& bundle)> disable_autostart;
  std::function<void(std::string_view url)> open_url;
};
[[nodiscard]] AboutServices default_about_services();

class FeedbackButtonHandlervesk {
 public:
  explicit FeedbackButtonHandlervesk(AboutServices services) : services_(std::move(services)) {}
  // Opens FEEDBACK_URL when it is a valid URL; the click is logged either way.
  void feedback_clicked(AboutButton& sender);

 private:
  AboutServices services_;
};

class UpdateButtonHandlervesk {
 public:
  // Sends CheckUpdate through app_menu_sender(); nothing when it is empty.
  void check_update_clicked(AboutButton& sender);
};

class AutostartCheckboxHandlervesk {
 public:
  explicit AutostartCheckboxHandlervesk(AboutServices services) : services_(std::move(services)) {}
  // Switches the login item to the box's state; on failure sets the box back.
  void autostart_toggled(AboutCheckbox& sender);

 private:
  AboutServices services_;
};

class AboutPanelDelegatevesk {
 public:
  // Empties ABOUT_PANEL and ABOUT_HANDLERS.
  void window_will_close();
};

struct AboutHandlers {
  std::shared_ptr<FeedbackButtonHandlervesk> feedback;
  std::shared_ptr<UpdateButtonHandlervesk> update;
  std::shared_ptr<AutostartCheckboxHandlervesk> autostart;
  std::shared_ptr<AboutPanelDelegatevesk> delegate;
};
[[nodiscard]] AboutHandlers make_about_handlers(const AboutServices& services);

// What the panel shows, built anew for each panel: the check box reads the login item then.
struct AboutContent {
  AttributedText text;
  AboutButton feedback;
  AboutButton update;
  AboutCheckbox autostart;
  // What a click on a link does with its URL.
  std::function<void(std::string_view url)> open_link;
};
[[nodiscard]] AboutContent build_about_content(const AboutHandlers& handlers, const AboutServices& services);

// ---------------- drawing ----------------

// The panel's fonts, one per text size (the icon's word has its own face).
struct AboutFonts {
  ImFont* regular_11 = nullptr;
  ImFont* regular_12 = nullptr;
  ImFont* control = nullptr;
  ImFont* bold_14 = nullptr;
  ImFont* icon = nullptr;
  [[nodiscard]] ImFont* for_run(AboutFont font) const;
};

// Draws the panel's content as one full-window ImGui window of the current frame (between
// NewFrame and Render, the display size being the panel's). Clicks act on the content in the
// same frame: links open their URL, the buttons and the check box run their actions.
void draw_about_panel(AboutContent& content, const AboutFonts& fonts, bool dark);

// ---------------- the panel ----------------

class AboutPanel;

// ABOUT_PANEL and ABOUT_HANDLERS (main thread).
[[nodiscard]] std::unique_ptr<AboutPanel>& about_panel_slot();
[[nodiscard]] std::optional<AboutHandlers>& about_handlers_slot();

// Opens the panel, or brings the open one to the front (a debug line says so). Off the main
// thread: nothing. An info line once it is built and shown; a panel that cannot be opened (no
// display) is logged as an error.
void show_about_panel();
void show_about_panel(AboutServices services);

// The open panel's window (0 when closed) and content.
[[nodiscard]] platform::WindowId about_panel_window_id();
[[nodiscard]] AboutContent* about_panel_content();

// Hands a window event to the panel when it is the panel's; false otherwise. A close request
// closes the panel; key equivalents of the application menu act here as in every window.
bool about_panel_window_event(platform::EventLoop& loop, platform::WindowId window, const platform::WindowEvent& event);

// At the end of every turn of the loop: the open panel draws again when the desktop's appearance
// is no longer the one its last frame was drawn in.
void about_panel_before_wait(platform::EventLoop& loop);

// Minimises or restores the open panel (the application menu's Hide and Show All).
void minimize_about_panel();
void restore_about_panel();

}  // namespace vesk
