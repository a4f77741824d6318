/*
 * Builds and runs the About panel. about_text and build_about_content put together the attributed
 * text, two buttons and a check box, whose actions reach handler objects through weak pointers.
 * show_about_panel opens an AboutPanel and stores it, with its handlers, in thread-local slots.
 * about_panel_window_event routes that window's events into AboutPanel::handle, which paints and
 * keeps asking for redraws while frames are due. Each paint calls draw_about_panel, which lays out
 * the text, flips the bottom-up frames with top_down and runs click actions in the same frame; a
 * close request empties both slots through the delegate.
 */
#include "ui/about_panel.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <filesystem>

#include <SDL.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include "core/autostart.h"
#include "core/build_settings.h"
#include "core/log.h"
#include "core/version.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/colour.h"
#include "platform/display.h"
#include "platform/gui_window.h"
#include "platform/main_queue.h"
#include "platform/main_thread.h"
#include "platform/system_fonts.h"
#include "ui/app_menu_command.h"
#include "ui/fonts.h"

namespace vesk {
namespace {

namespace T = log::target;

// Used only when this path is a regular file; otherwise build_fonts falls back to the bold 14 font
// for the icon.
constexpr const char* ICON_FONT_PATH = platform::DEJAVU_SANS_MONO_BOLD_PATH;
// Both the size the icon font is built at and the size its word is drawn at, so the glyphs are
// drawn unscaled.
constexpr float ICON_WORD_SIZE = 19;

// A member function of a weakly held target as a control's action.
template <class Target, class Sender>
std::function<void(Sender&)> weak_action(const std::shared_ptr<Target>& target, void (Target::*action)(Sender&)) {
  // The closure keeps only a weak pointer, so a control never keeps its handler alive; once
  // ABOUT_HANDLERS is reset, lock fails and a click does nothing.
  std::weak_ptr<Target> weak = target;
  return [weak, action](Sender& sender) {
    if (auto t = weak.lock()) ((*t).*action)(sender);
  };
}

// ---------------- look ----------------

using platform::rgb;
using platform::to_vec4;

// One colour set per appearance. LIGHT and DARK fill it by position, so reordering these fields
// would silently swap colours.
struct Look {
  ImU32 background, label, secondary, link;
  ImU32 button, button_hover, button_active, button_border, button_text;
  ImU32 box, box_border, accent, accent_hover, on_accent;
};

const Look LIGHT{rgb(246, 246, 248), rgb(29, 29, 31),    rgb(110, 110, 115), rgb(0, 102, 214),  rgb(255, 255, 255),
                 rgb(242, 242, 245), rgb(228, 228, 232), rgb(198, 198, 204), rgb(29, 29, 31),   rgb(255, 255, 255),
                 rgb(178, 178, 186), rgb(10, 122, 255),  rgb(0, 104, 224),   rgb(255, 255, 255)};
const Look DARK{rgb(40, 40, 42),    rgb(245, 245, 247), rgb(160, 160, 166), rgb(76, 162, 255),  rgb(72, 72, 76),
                rgb(86, 86, 90),    rgb(100, 100, 104), rgb(92, 92, 96),    rgb(245, 245, 247), rgb(58, 58, 62),
                rgb(110, 110, 116), rgb(10, 132, 255),  rgb(40, 150, 255),  rgb(255, 255, 255)};

ImU32 colour_of(AboutColour c, const Look& look) {
  switch (c) {
    case AboutColour::Label: return look.label;
    case AboutColour::SecondaryLabel: return look.secondary;
    case AboutColour::Link: return look.link;
  }
  // Reached only by a value outside the three enumerators; it draws as a plain label.
  return look.label;
}

// Both helpers take an already top-down rectangle and give its top-left and bottom-right corners.
ImVec2 at(const PanelRect& r) { return ImVec2(r.x, r.y); }
ImVec2 end_of(const PanelRect& r) { return ImVec2(r.x + r.w, r.y + r.h); }

// The program's icon: a dark rounded tile with the word "vesk" in the tray's monospace face and
// a terminal caret after it.
void draw_program_icon(ImDrawList* dl, const PanelRect& frame, ImFont* font, bool dark) {
  const ImVec2 o = at(frame);
  const ImVec2 e = end_of(frame);
  const float radius = 14;
  // A soft shadow on light panels; on dark ones a brighter rim keeps the tile apart.
  if (!dark) dl->AddRectFilled(ImVec2(o.x + 1, o.y + 2), ImVec2(e.x - 1, e.y + 1), rgb(0, 0, 0, 40), radius);
  dl->AddRectFilled(o, e, rgb(30, 34, 46), radius);
  // The upper half gets a faint highlight with only its top corners rounded, so its straight lower
  // edge meets the tile at mid-height.
  dl->AddRectFilled(o, ImVec2(e.x, o.y + frame.h / 2), rgb(255, 255, 255, 14), radius, ImDrawFlags_RoundCornersTop);
  dl->AddRect(o, e, rgb(255, 255, 255, dark ? 56 : 28), radius, 0, 1.0f);
  const char* word = "vesk";
  const ImVec2 size = font->CalcTextSizeA(ICON_WORD_SIZE, FLT_MAX, 0, word);
  const float caret_w = 7;
  // Centres the word, a 2-point gap and the 7-point caret together. Example: frame.w 64 and a word
  // 40 wide give x = o.x + (64 − 40 − 7 − 2) / 2 = o.x + 7.5, rounded to keep the text on whole
  // pixels.
  const float x = std::round(o.x + (frame.w - size.x - caret_w - 2) / 2);
  const float y = std::round(o.y + (frame.h - size.y) / 2 - 1);
  dl->AddText(font, ICON_WORD_SIZE, ImVec2(x, y), rgb(244, 244, 247), word);
  const float caret_x = x + size.x + 2;
  // The caret is a 3-point bar just above the word's bottom edge, 2 points to the right of the
  // word.
  dl->AddRectFilled(ImVec2(caret_x, y + size.y - 5), ImVec2(caret_x + caret_w, y + size.y - 2), rgb(232, 134, 92), 1);
}

// A rounded push button with its title centred.
bool push_button(const char* id, AboutButton& button, const AboutFonts& fonts, const Look& look) {
  // Button frames are bottom-up. The flipped frame serves directly as the cursor position, since
  // draw_about_panel sets the window's padding to zero and places the window at the origin.
  const PanelRect r = top_down(button.frame);
  ImGui::SetCursorPos(at(r));
  ImGui::PushFont(fonts.control);
  ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(look.button));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(look.button_hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(look.button_active));
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(look.button_text));
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(look.button_border));
  // The text after "##" gives each button its own ImGui id, even if two titles were the same.
  const std::string label = button.title + "##" + id;
  const bool clicked = ImGui::Button(label.c_str(), ImVec2(r.w, r.h));
  // These pops must match the five colour pushes and the one font push above, or ImGui's style
  // stacks go out of balance.
  ImGui::PopStyleColor(5);
  ImGui::PopFont();
  return clicked;
}

// The check box: a rounded box and its title, centred together in the frame; the whole frame
// takes the click.
bool check_box(AboutCheckbox& box, const AboutFonts& fonts, const Look& look) {
  const PanelRect r = top_down(box.frame);
  ImGui::SetCursorPos(at(r));
  // One invisible button covers the whole frame, so a click on the title counts too. Its fixed id
  // allows only one such box per window.
  const bool clicked = ImGui::InvisibleButton("##autostart", ImVec2(r.w, r.h));
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetItemRectMin();
  const float side = 14;
  const float gap = 6;
  // fonts.control was built at ABOUT_CONTROL_FONT's size, so measuring at that size matches what
  // AddText draws below.
  const float size = ABOUT_CONTROL_FONT.size;
  const ImVec2 text = fonts.control->CalcTextSizeA(size, FLT_MAX, 0, box.title.c_str());
  // Centres the box, the gap and the title as one group. Example: r.w 100 and a title 52 wide give
  // x = origin.x + (100 − 14 − 6 − 52) / 2 = origin.x + 14.
  const float x = std::round(origin.x + (r.w - side - gap - text.x) / 2);
  const float box_y = std::round(origin.y + (r.h - side) / 2);
  // Only state 1 draws as checked; any other value draws as an empty box.
  const bool on = box.state == 1;
  const ImVec2 b0(x, box_y), b1(x + side, box_y + side);
  if (on) {
    dl->AddRectFilled(b0, b1, held ? look.accent_hover : look.accent, 3.5f);
    // The check mark.
    dl->AddPolyline(
        std::array{ImVec2(x + 3.4f, box_y + 7.4f), ImVec2(x + 6.0f, box_y + 10.0f), ImVec2(x + 10.8f, box_y + 4.2f)}
            .data(),
        3, look.on_accent, ImDrawFlags_None, 1.8f);
  } else {
    // An empty box darkens while pressed, and its outline takes the accent colour while hovered.
    dl->AddRectFilled(b0, b1, held ? look.button_active : look.box, 3.5f);
    dl->AddRect(b0, b1, hovered ? look.accent : look.box_border, 3.5f, 0, 1.0f);
  }
  dl->AddText(fonts.control, size, ImVec2(x + side + gap, std::round(origin.y + (r.h - text.y) / 2)), look.label,
              box.title.c_str());
  return clicked;
}

// ---------------- the window ----------------

}  // namespace

// Owns the panel's GuiWindow, its fonts and the content they draw. It cannot be copied because it
// owns the window and the glyph ranges the font atlas uses.
class AboutPanel {
 public:
  explicit AboutPanel(AboutContent content) : content_(std::move(content)) {}
  // Destroying the panel closes its window, so resetting ABOUT_PANEL is enough to close it.
  ~AboutPanel() { close(); }
  AboutPanel(const AboutPanel&) = delete;
  AboutPanel& operator=(const AboutPanel&) = delete;

  Result<void> open();
  void paint();
  // Input and redraws; the panel draws a few frames after each input, and frames while input
  // waits for them.
  void handle(platform::EventLoop& loop, const platform::WindowEvent& event);

  [[nodiscard]] platform::WindowId id() const { return id_; }
  // Null before open() succeeds or after close().
  [[nodiscard]] SDL_Window* window() const { return window_ ? window_->window() : nullptr; }
  [[nodiscard]] platform::GuiWindow* host() const { return window_.get(); }
  [[nodiscard]] AboutContent& content() { return content_; }
  // The appearance the last frame was drawn in.
  [[nodiscard]] bool drawn_dark() const { return drawn_dark_; }

 private:
  void build_fonts(float scale);
  void close();

  AboutContent content_;
  std::unique_ptr<platform::GuiWindow> window_;
  platform::WindowId id_ = 0;
  // The atlas is given glyph_ranges_.Data when the fonts are added. ImGui needs those ranges to
  // live until the atlas is built, so the vector is a member and not a local of build_fonts.
  ImVector<ImWchar> glyph_ranges_;
  AboutFonts fonts_;
  // Frames still to draw after an input event, so that hover and press states settle.
  int frames_due_ = 0;
  // Compared by about_panel_before_wait with the current appearance, so that a change of theme
  // forces a redraw.
  bool drawn_dark_ = false;
};

namespace {

// Thread-local, but show_about_panel returns early off the main thread, so only the main thread's
// slots ever hold a panel.
thread_local std::unique_ptr<AboutPanel> ABOUT_PANEL;
thread_local std::optional<AboutHandlers> ABOUT_HANDLERS;

}  // namespace

// ---------------- text ----------------

void append_attributed_text(AttributedText& text, std::string_view run, AboutFont font, AboutColour colour) {
  // Plain runs carry no link and no underline.
  text.push_back(TextRun{std::string(run), font, colour, {}, false});
}

void append_attributed_link(AttributedText& text, std::string_view run, std::string_view url, AboutFont font,
                            AboutColour colour) {
  // An invalid URL drops the whole run, its visible text included, so the run count of about_text
  // depends on both URLs.
  if (!platform::is_valid_absolute_url(url)) return;
  text.push_back(TextRun{std::string(run), font, colour, std::string(url), true});
}

AttributedText about_text() {
  AttributedText t;
  append_attributed_text(t, "vesk\n", ABOUT_FONT_BOLD_14, AboutColour::Label);
  // The trailing blank line separates the version from the tag line.
  append_attributed_text(t, fmt::format("版本 {}\n\n", CURRENT_VERSION), ABOUT_FONT_11, AboutColour::SecondaryLabel);
  append_attributed_text(t, "极简 Claude Code 模型配置工具\n\n", ABOUT_FONT_12, AboutColour::Label);
  // The ecosystem line is made of three runs with no line feed between them, so layout puts them
  // on one line with the link in the middle.
  append_attributed_text(t, std::string(ABOUT_ECOSYSTEM_NAME) + " ", ABOUT_FONT_12, AboutColour::SecondaryLabel);
  append_attributed_link(t, ABOUT_ECOSYSTEM_SHORT_NAME, ECOSYSTEM_URL, ABOUT_FONT_12, AboutColour::Link);
  append_attributed_text(t, " 生态应用", ABOUT_FONT_12, AboutColour::SecondaryLabel);
  append_attributed_text(t, std::string("\n\n") + ABOUT_MAKER_LINE + "\n", ABOUT_FONT_11, AboutColour::SecondaryLabel);
  append_attributed_link(t, ABOUT_MAKER_SITE_NAME, MAKER_URL, ABOUT_FONT_11, AboutColour::Link);
  return t;
}

PanelRect top_down(PanelRect frame) {
  // Mirrors y inside the panel's height. Example: ABOUT_ICON_FRAME {108, 221, 64, 64} becomes y =
  // 330 − 221 − 64 = 45.
  return PanelRect{frame.x, ABOUT_PANEL_HEIGHT - frame.y - frame.h, frame.w, frame.h};
}

std::vector<PlacedRun> layout_about_text(const AttributedText& text, PanelRect frame, const MeasureText& measure) {
  struct Piece {
    std::size_t run;
    std::string text;
    float width;
  };
  struct Line {
    std::vector<Piece> pieces;
    float height = 0;
  };
  // Starts with one open line; every line feed opens the next one, even across run boundaries.
  std::vector<Line> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const TextRun& run = text[i];
    const float height = run.font.size * ABOUT_LEADING;
    std::string_view rest = run.text;
    for (;;) {
      const auto feed = rest.find('\n');
      const std::string_view piece = rest.substr(0, feed);
      // Empty pieces are skipped, so "\n\n" leaves a line with no pieces but with a height, which
      // keeps the blank gap.
      if (!piece.empty()) lines.back().pieces.push_back(Piece{i, std::string(piece), measure(run.font, piece)});
      // A line's height follows every font on it, its line feed's too.
      if (!piece.empty() || feed != std::string_view::npos) lines.back().height = std::max(lines.back().height, height);
      if (feed == std::string_view::npos) break;
      lines.emplace_back();
      rest.remove_prefix(feed + 1);
    }
  }
  // A trailing line feed leaves an empty, heightless last line; it is dropped so it adds no
  // height. Example: the single run "a\n" gives one line, not two.
  if (lines.back().pieces.empty() && lines.back().height == 0) lines.pop_back();

  const PanelRect box = top_down(frame);
  // Lines are never wrapped. A line wider than usable gets a negative centring offset and starts
  // left of the padding.
  const float usable = box.w - 2 * ABOUT_LINE_PADDING;
  std::vector<PlacedRun> placed;
  // Lines stack downward from the text frame's top. For ABOUT_TEXT_FRAME that is y = 330 − 50 −
  // 161 = 119.
  float y = box.y;
  for (const Line& line : lines) {
    float width = 0;
    for (const Piece& p : line.pieces) width += p.width;
    float x = box.x + ABOUT_LINE_PADDING + (usable - width) / 2;
    for (const Piece& p : line.pieces) {
      // Every piece gets its line's full height, so drawing can centre each run vertically within
      // the line.
      placed.push_back(PlacedRun{p.run, p.text, PanelRect{x, y, p.width, line.height}});
      x += p.width;
    }
    y += line.height;
  }
  return placed;
}

// ---------------- controls ----------------

AboutServices default_about_services() {
  AboutServices s;
  // Each lambda forwards to the real function, so a test can replace any one member on its own.
  s.is_autostart_enabled = [] { return vesk::is_autostart_enabled(); };
  s.cleanup_legacy_launch_agent = [] { vesk::cleanup_legacy_launch_agent(); };
  s.app_bundle_path = [] { return vesk::app_bundle_path(); };
  s.enable_autostart = [](const std::string& bundle) { return vesk::enable_autostart(bundle); };
  s.disable_autostart = [](const std::string& bundle) { return vesk::disable_autostart(bundle); };
  s.open_url = [](std::string_view url) { platform::open_url(url); };
  return s;
}

void FeedbackButtonHandlervesk::feedback_clicked(AboutButton& /*sender*/) {
  // Nothing opens when the URL is invalid or open_url is empty, but the info line is written
  // either way.
  if (platform::is_valid_absolute_url(FEEDBACK_URL) && services_.open_url) services_.open_url(FEEDBACK_URL);
  log::info(T::platform, "打开反馈链接");
}

void UpdateButtonHandlervesk::check_update_clicked(AboutButton& /*sender*/) {
  // Nothing is sent while app_menu_sender() holds no sender.
  if (auto& sender = app_menu_sender()) sender->send(AppMenuCommand::CheckUpdate);
}

void AutostartCheckboxHandlervesk::autostart_toggled(AboutCheckbox& sender) {
  // draw_about_panel flips the state before calling the action, so state already holds the
  // requested setting.
  const bool enable = sender.state == 1;
  // Runs on every toggle, before either enabling or disabling.
  services_.cleanup_legacy_launch_agent();
  // The immediately invoked lambda lets VESK_TRY return a failed bundle-path lookup straight into
  // changed, and that error takes the same error path as a failed switch.
  Result<void> changed = [&]() -> Result<void> {
    VESK_TRY(const auto bundle, services_.app_bundle_path());
    return enable ? services_.enable_autostart(bundle) : services_.disable_autostart(bundle);
  }();
  if (changed) {
    log::info(T::platform, "开机自启已{}", enable ? "启用" : "禁用");
    return;
  }
  log::error(T::platform, "设置开机自启失败: {}", changed.error().message());
  // Puts the box back to its state before the click, so the next click asks for the same change
  // again.
  sender.state = enable ? 0 : 1;
}

void AboutPanelDelegatevesk::window_will_close() {
  // Resetting ABOUT_PANEL destroys the panel and its window. The next reset also drops this
  // delegate's own shared pointer, so a caller must hold a copy while this runs, as
  // about_panel_window_event does.
  ABOUT_PANEL.reset();
  ABOUT_HANDLERS.reset();
  log::debug(T::platform, "关于面板已关闭,清空全局引用");
}

AboutHandlers make_about_handlers(const AboutServices& services) {
  // Positional: the order must follow AboutHandlers' fields (feedback, update, autostart,
  // delegate).
  return AboutHandlers{
      std::make_shared<FeedbackButtonHandlervesk>(services), std::make_shared<UpdateButtonHandlervesk>(),
      std::make_shared<AutostartCheckboxHandlervesk>(services), std::make_shared<AboutPanelDelegatevesk>()};
}

AboutContent build_about_content(const AboutHandlers& handlers, const AboutServices& services) {
  AboutContent c;
  c.text = about_text();
  // Each action binds one handler weakly; the panel's content never owns its handlers.
  c.feedback = AboutButton{"反馈问题", ABOUT_FEEDBACK_FRAME,
                           weak_action(handlers.feedback, &FeedbackButtonHandlervesk::feedback_clicked)};
  c.update = AboutButton{"检查更新", ABOUT_UPDATE_FRAME,
                         weak_action(handlers.update, &UpdateButtonHandlervesk::check_update_clicked)};
  c.autostart = AboutCheckbox{"开机自启", ABOUT_CHECKBOX_FRAME,
                              services.is_autostart_enabled && services.is_autostart_enabled() ? 1 : 0,
                              weak_action(handlers.autostart, &AutostartCheckboxHandlervesk::autostart_toggled)};
  c.open_link = services.open_url;
  return c;
}

// ---------------- drawing ----------------

ImFont* AboutFonts::for_run(AboutFont font) const {
  // Bold always picks bold_14, whatever its size. Otherwise sizes up to 11 pick regular_11, up to
  // 12 regular_12, and anything larger the control font, drawn at the run's own size.
  if (font.bold) return bold_14;
  if (font.size <= 11) return regular_11;
  if (font.size <= 12) return regular_12;
  return control;
}

void draw_about_panel(AboutContent& content, const AboutFonts& fonts, bool dark) {
  const Look& look = dark ? DARK : LIGHT;
  // The style belongs to the current ImGui context and is reset on every frame, before Begin uses
  // it.
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowPadding = ImVec2(0, 0);
  style.WindowBorderSize = 0;
  style.WindowRounding = 0;
  style.FrameRounding = 6;
  style.FrameBorderSize = 1;
  style.Colors[ImGuiCol_WindowBg] = to_vec4(look.background);

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  // The one ImGui window fills the whole display, so window and panel coordinates coincide.
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##about", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  draw_program_icon(dl, top_down(ABOUT_ICON_FRAME), fonts.icon, dark);

  // The measure uses the same font choice and size as drawing, so the centred widths match the
  // drawn text.
  const auto placed = layout_about_text(content.text, ABOUT_TEXT_FRAME, [&](AboutFont f, std::string_view s) {
    return fonts.for_run(f)->CalcTextSizeA(f.size, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
  });
  // A clicked link's URL is kept and opened only after End, outside the window being built.
  std::optional<std::string> open;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const PlacedRun& p = placed[i];
    const TextRun& run = content.text[p.run];
    ImFont* font = fonts.for_run(run.font);
    const float text_h = run.font.size;
    // Centres the text in its line. Example: a 12-point run on a 15.6-point line gives y = rect.y
    // + 1.8, rounded to rect.y + 2.
    const float y = std::round(p.rect.y + (p.rect.h - text_h) / 2);
    const float x = std::round(p.rect.x);
    bool hovered = false;
    if (!run.link.empty()) {
      ImGui::SetCursorPos(ImVec2(x, y));
      // The id comes from the placed index, so every link piece has its own button, even when a
      // link is split over lines.
      const std::string id = "##link" + std::to_string(i);
      // The width is at least 1 because ImGui does not accept a zero-size item.
      if (ImGui::InvisibleButton(id.c_str(), ImVec2(std::max(1.0f, p.rect.w), text_h + 2))) open = run.link;
      hovered = ImGui::IsItemHovered();
      if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    const ImU32 colour = colour_of(run.colour, look);
    dl->AddText(font, run.font.size, ImVec2(x, y), colour, p.text.c_str(), p.text.c_str() + p.text.size());
    if (run.underline) {
      const float line_y = y + text_h + 1.0f;
      dl->AddLine(ImVec2(x, line_y), ImVec2(x + p.rect.w, line_y),
                  hovered ? colour : (colour & ~IM_COL32_A_MASK) | (150u << IM_COL32_A_SHIFT), 1.0f);
    }
  }

  // Actions run inside the frame, between Begin and End, as soon as ImGui reports the click.
  if (push_button("feedback", content.feedback, fonts, look) && content.feedback.action) {
    content.feedback.action(content.feedback);
  }
  if (push_button("update", content.update, fonts, look) && content.update.action)
    content.update.action(content.update);
  if (check_box(content.autostart, fonts, look)) {
    // The state is flipped before the action runs, so the handler sees the new state and may set
    // it back.
    content.autostart.state = content.autostart.state == 1 ? 0 : 1;
    if (content.autostart.action) content.autostart.action(content.autostart);
  }
  // Ends the window before any link opens, so the call to the desktop comes after the frame's
  // widgets.
  ImGui::End();
  // Links open with the desktop's default handler, as the text view's links do.
  if (open && content.open_link) content.open_link(*open);
}

// ---------------- the panel window ----------------

void AboutPanel::build_fonts(float scale) {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  io.Fonts->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  ImFontGlyphRangesBuilder ranges;
  // The ranges are the default set plus every character of the text and the three titles, so the
  // CJK font builds only the glyphs the panel shows.
  ranges.AddRanges(io.Fonts->GetGlyphRangesDefault());
  for (const TextRun& run : content_.text) ranges.AddText(run.text.c_str());
  ranges.AddText(content_.feedback.title.c_str());
  ranges.AddText(content_.update.title.c_str());
  ranges.AddText(content_.autostart.title.c_str());
  ranges.BuildRanges(&glyph_ranges_);

  auto add = [&](const std::filesystem::path& path, float size, bool bold, const ImWchar* glyphs) -> ImFont* {
    ImFontConfig config;
    config.FontNo = 0;
    if (bold) config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bold;
    return platform::add_font_with_fallbacks(*io.Fonts, path, size, config, glyphs);
  };
  ImFont* fallback = nullptr;
  // The first missing font adds ImGui's built-in font once; every later miss reuses that same
  // font.
  auto or_default = [&](ImFont* f) {
    if (f != nullptr) return f;
    if (fallback == nullptr) fallback = io.Fonts->AddFontDefault();
    return fallback;
  };
  const auto cjk = platform::first_readable_cjk_font();
  // Without a CJK face, every text font becomes the built-in one, and the Chinese characters will
  // not display.
  if (!cjk) log::warn(T::platform, "未找到中文字体，关于面板使用内置字体");
  const ImWchar* glyphs = glyph_ranges_.Data;
  fonts_.control = or_default(cjk ? add(*cjk, ABOUT_CONTROL_FONT.size, false, glyphs) : nullptr);
  fonts_.regular_11 = or_default(cjk ? add(*cjk, ABOUT_FONT_11.size, false, glyphs) : nullptr);
  fonts_.regular_12 = or_default(cjk ? add(*cjk, ABOUT_FONT_12.size, false, glyphs) : nullptr);
  fonts_.bold_14 = or_default(cjk ? add(*cjk, ABOUT_FONT_BOLD_14.size, true, glyphs) : nullptr);
  std::error_code ec;
  // ec keeps is_regular_file from throwing; an error counts as no file.
  fonts_.icon = std::filesystem::is_regular_file(ICON_FONT_PATH, ec)
                    ? add(ICON_FONT_PATH, ICON_WORD_SIZE, false, io.Fonts->GetGlyphRangesDefault())
                    : nullptr;
  if (fonts_.icon == nullptr) fonts_.icon = fonts_.bold_14;
  // Makes the control font the default, so widgets without a pushed font use it.
  io.FontDefault = fonts_.control;
  // The atlas is built only after every font has been added, at the window's scale.
  platform::build_fonts(*io.Fonts, scale);
}

Result<void> AboutPanel::open() {
  // The window is created hidden and shown only after its id is stored. The setup callback builds
  // the fonts at the window's scale.
  VESK_TRY(window_, platform::GuiWindow::create({
                        .title = ABOUT_PANEL_TITLE,
                        .width = static_cast<int>(ABOUT_PANEL_WIDTH),
                        .height = static_cast<int>(ABOUT_PANEL_HEIGHT),
                        .flags = SDL_WINDOW_HIDDEN,
                        .gl = platform::GlChoice::Small,
                        .texts = platform::small_window_texts("关于面板"),
                        .ime_follows_cursor = false,
                        .setup = [this](float scale) { build_fonts(scale); },
                    }));
  id_ = window_->id();
  window_->show();
  // Two frames are due after opening, so the first frames settle without waiting for input.
  frames_due_ = 2;
  return {};
}

void AboutPanel::paint() {
  // Does nothing without a window or its GUI context.
  if (!window_ || window_->gui() == nullptr) return;
  // The returned value is kept in scope until the frame ends.
  const auto current = window_->make_current();
  window_->begin_frame();
  // Input that this frame takes settles over the frames after it, however long it waited.
  if (window_->input_taken() != platform::InputEffect::Unseen) frames_due_ = std::max(frames_due_, 2);
  ImGui::NewFrame();
  // The appearance is read once per frame and recorded, so before_wait can detect a later change.
  const bool dark = platform::Application::shared().dark_appearance();
  drawn_dark_ = dark;
  draw_about_panel(content_, fonts_, dark);
  ImGui::Render();
  const ImVec4 bg = to_vec4((dark ? DARK : LIGHT).background);
  // The background is cleared fully opaque, whatever alpha the look holds.
  window_->end_frame(ImGui::GetDrawData(), ImVec4(bg.x, bg.y, bg.z, 1.0f));
}

void AboutPanel::handle(platform::EventLoop& loop, const platform::WindowEvent& event) {
  // After each paint another redraw is requested while frames are due or input waits, one frame
  // fewer each time. Example: with frames_due_ 2 and no new input taken, three paints run and then
  // the redraws stop.
  if (std::holds_alternative<platform::RedrawRequested>(event.kind)) {
    paint();
    // Input that waits in the window's feed goes in with the frames to come.
    const bool waiting = window_ && window_->input_waiting();
    if (frames_due_ > 0 || waiting) {
      if (frames_due_ > 0) --frames_due_;
      loop.request_redraw(id_);
    }
    return;
  }
  // Every other event is fed to the window and makes two frames due again.
  if (event.raw && window_) window_->process_event(*event.raw);
  frames_due_ = 2;
  loop.request_redraw(id_);
}

// Resetting the GuiWindow closes it; the fonts and content stay until the panel itself is
// destroyed.
void AboutPanel::close() { window_.reset(); }

// ---------------- the slots and the entry points ----------------

std::unique_ptr<AboutPanel>& about_panel_slot() { return ABOUT_PANEL; }
std::optional<AboutHandlers>& about_handlers_slot() { return ABOUT_HANDLERS; }

void show_about_panel() { show_about_panel(default_about_services()); }

void show_about_panel(AboutServices services) {
  // Off the main thread the call does nothing and logs nothing.
  if (!platform::is_main_thread()) return;
  if (ABOUT_PANEL) {
    // An open panel is only brought to the front; its content is not rebuilt, and a failed
    // activation is just logged.
    if (auto activated = platform::activate_window(ABOUT_PANEL->window()); !activated) {
      log::error(T::platform, "激活窗口失败: {}", activated.error().message());
    }
    log::debug(T::platform, "激活已存在的关于面板");
    return;
  }
  AboutHandlers handlers = make_about_handlers(services);
  auto panel = std::make_unique<AboutPanel>(build_about_content(handlers, services));
  // If the window cannot open, the handlers and panel are destroyed here and the slots stay empty.
  if (auto opened = panel->open(); !opened) {
    log::error(T::platform, "无法显示关于面板: {}", opened.error().message());
    return;
  }
  platform::Application::shared().watch_appearance();
  // The first frame is painted before the panel goes into the slots.
  panel->paint();
  ABOUT_PANEL = std::move(panel);
  ABOUT_HANDLERS = std::move(handlers);
  log::info(T::platform, "关于面板已创建并显示");
}

// 0 means no panel is open.
platform::WindowId about_panel_window_id() { return ABOUT_PANEL ? ABOUT_PANEL->id() : 0; }
AboutContent* about_panel_content() { return ABOUT_PANEL ? &ABOUT_PANEL->content() : nullptr; }

bool about_panel_window_event(platform::EventLoop& loop, platform::WindowId window,
                              const platform::WindowEvent& event) {
  // Events of other windows are left to their callers.
  if (!ABOUT_PANEL || ABOUT_PANEL->id() != window) return false;
  if (std::holds_alternative<platform::CloseRequested>(event.kind)) {
    if (ABOUT_HANDLERS && ABOUT_HANDLERS->delegate) {
      auto delegate = ABOUT_HANDLERS->delegate;  // kept alive while it empties the slots
      delegate->window_will_close();
    } else {
      ABOUT_PANEL.reset();
    }
    return true;
  }
  if (const auto* key = std::get_if<platform::KeyboardInput>(&event.kind)) {
    // Application menu shortcuts are consumed here and never reach the panel.
    if (platform::Application::shared().perform_key_equivalent(*key)) return true;
  }
  ABOUT_PANEL->handle(loop, event);
  return true;
}

void about_panel_before_wait(platform::EventLoop& loop) {
  // Compares the appearance of the last frame with the current one, so a change of theme asks for
  // one more redraw.
  if (ABOUT_PANEL && ABOUT_PANEL->drawn_dark() != platform::Application::shared().dark_appearance()) {
    loop.request_redraw(ABOUT_PANEL->id());
  }
}

void minimize_about_panel() {
  // host() is null while the panel has no window, and then nothing happens.
  if (ABOUT_PANEL && ABOUT_PANEL->host() != nullptr) ABOUT_PANEL->host()->minimize();
}

void restore_about_panel() {
  if (ABOUT_PANEL && ABOUT_PANEL->host() != nullptr) ABOUT_PANEL->host()->restore();
}

}  // namespace vesk
