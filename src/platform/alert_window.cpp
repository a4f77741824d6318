// The window presenter of alerts: a small modal window of the program's own, drawn with Dear ImGui
// (its own GUI context, GL context and font atlas, so that the management window's are left as
// they were) and served by a nested loop that takes only its own window's events.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SDL.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include "core/log.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/colour.h"
#include "platform/display.h"
#include "platform/gui_window.h"
#include "platform/system_fonts.h"
#include "platform/wake.h"

namespace vesk::platform {
namespace {

// Geometry in points.
constexpr float WIDTH = 440;
constexpr float PAD_X = 24;
constexpr float PAD_TOP = 24;
constexpr float PAD_BOTTOM = 20;
constexpr float ICON = 40;
constexpr float ICON_GAP = 16;
constexpr float TITLE_SIZE = 16;
constexpr float BODY_SIZE = 14;
constexpr float TITLE_LEADING = 1.35f;
constexpr float BODY_LEADING = 1.5f;
constexpr float TITLE_GAP = 8;
constexpr float BUTTONS_GAP = 22;
constexpr float BUTTON_H = 30;
constexpr float BUTTON_MIN_W = 84;
constexpr float BUTTON_SPACING = 10;
constexpr float MAX_BODY_H = 420;
// Frames drawn after each change.
constexpr int SETTLE_FRAMES = 3;

struct Palette {
  ImU32 background, title, body, accent, accent_hover, accent_active, on_accent;
  ImU32 button, button_hover, button_active, button_border, button_text;
  ImU32 warning, info;
};

const Palette LIGHT{rgb(246, 246, 248), rgb(29, 29, 31),    rgb(72, 72, 76),    rgb(10, 122, 255),  rgb(0, 104, 224),
                    rgb(0, 88, 196),    rgb(255, 255, 255), rgb(255, 255, 255), rgb(240, 240, 243), rgb(228, 228, 232),
                    rgb(200, 200, 206), rgb(29, 29, 31),    rgb(255, 159, 10),  rgb(10, 122, 255)};
const Palette DARK{rgb(44, 44, 46),  rgb(245, 245, 247), rgb(199, 199, 204), rgb(10, 132, 255), rgb(40, 150, 255),
                   rgb(0, 110, 230), rgb(255, 255, 255), rgb(72, 72, 76),    rgb(86, 86, 90),   rgb(100, 100, 104),
                   rgb(88, 88, 92),  rgb(245, 245, 247), rgb(255, 169, 20),  rgb(10, 132, 255)};

struct Line {
  const char* begin;
  const char* end;
};

// One UTF-8 character at p: its code point and length (a broken sequence counts as one byte).
std::pair<std::uint32_t, int> decode_char(const char* p, const char* end) {
  const auto c = static_cast<unsigned char>(*p);
  const int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (len == 1 || end - p < len) return {c, 1};
  std::uint32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(p[k]) & 0x3F);
  return {cp, len};
}

bool is_cjk(std::uint32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Punctuation that never starts a line, and that never ends one.
bool is_closing(std::uint32_t c) {
  static constexpr std::u32string_view closing = U"，。、；：？！）」』】》〉…,.;:!?)]}%";
  return closing.find(static_cast<char32_t>(c)) != std::u32string_view::npos;
}
bool is_opening(std::uint32_t c) {
  static constexpr std::u32string_view opening = U"（「『【《〈([{";
  return opening.find(static_cast<char32_t>(c)) != std::u32string_view::npos;
}

bool break_allowed_between(std::uint32_t prev, std::uint32_t c) {
  if (c == ' ') return false;
  if (prev == ' ' || prev == '/') return true;  // paths break after a slash
  if (is_closing(c) || is_opening(prev)) return false;
  return is_cjk(c) || is_cjk(prev);
}

// Paragraphs split at newlines, each wrapped greedily to the width: between words, and between
// any two CJK characters, keeping closing punctuation off the start of a line.
std::vector<Line> wrap(ImFont* font, float size, const std::string& text, float width) {
  std::vector<Line> lines;
  const float scale = size / font->FontSize;
  const char* s = text.c_str();
  const char* const end = s + text.size();
  auto advance = [&](std::uint32_t c) { return font->GetCharAdvance(static_cast<ImWchar>(c)) * scale; };
  auto emit = [&](const char* b, const char* e) {
    while (e > b && e[-1] == ' ') --e;
    lines.push_back({b, e});
  };
  for (;;) {
    const char* para_end = std::find(s, end, '\n');
    const char* line_start = s;
    const char* last_break = nullptr;
    float line_w = 0;
    float w_at_break = 0;
    std::uint32_t prev = 0;
    for (const char* p = s; p < para_end;) {
      const auto [c, len] = decode_char(p, para_end);
      const float a = advance(c);
      if (p != line_start && break_allowed_between(prev, c)) {
        last_break = p;
        w_at_break = line_w;
      }
      if (line_w + a > width && p != line_start && c != ' ') {
        if (last_break != nullptr && last_break > line_start) {
          emit(line_start, last_break);
          line_start = last_break;
          line_w -= w_at_break;
        } else {
          emit(line_start, p);
          line_start = p;
          line_w = 0;
        }
        while (line_start < para_end && *line_start == ' ') {
          line_w -= advance(' ');
          ++line_start;
        }
        line_w = std::max(0.f, line_w);
        last_break = nullptr;
        if (p < line_start) {  // the spaces skipped reached past p
          p = line_start;
          prev = 0;
          continue;
        }
      }
      line_w += a;
      prev = c;
      p += len;
    }
    emit(line_start, para_end);
    if (para_end == end) break;
    s = para_end + 1;
  }
  return lines;
}

class AlertWindow {
 public:
  AlertWindow(const AlertRequest& request, std::vector<std::string> buttons, const WindowAlertOptions& options)
      : request_(request),
        buttons_(std::move(buttons)),
        options_(options),
        dark_(Application::shared().dark_appearance()),
        palette_(dark_ ? DARK : LIGHT) {}

  ~AlertWindow() { close(); }
  AlertWindow(const AlertWindow&) = delete;
  AlertWindow& operator=(const AlertWindow&) = delete;

  Result<void> open() {
    VESK_TRY_VOID(ensure_video());
    parent_ = SDL_GetKeyboardFocus();
    VESK_TRY(window_, GuiWindow::create({
                          .title = "vesk",
                          .width = static_cast<int>(WIDTH),
                          .height = 160,
                          .flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_SKIP_TASKBAR,
                          .gl = GlChoice::Small,
                          .texts = small_window_texts("弹框"),
                          .ime_follows_cursor = false,
                          .setup =
                              [this](float scale) {
                                build_fonts(scale);
                                style();
                              },
                      }));
    SDL_Window* const window = window_->window();

    {
      const auto current = window_->make_current();
      layout();
    }
    SDL_SetWindowSize(window, window_->units(WIDTH), window_->units(std::ceil(height_)));
    place();
    SDL_ShowWindow(window);
    if (parent_ != nullptr && SDL_GetWindowID(parent_) != wake_window_id()) SDL_SetWindowModalFor(window, parent_);
    SDL_RaiseWindow(window);
    id_ = window_->id();
    return {};
  }

  // The nested loop: serves this window alone until a button is chosen.
  int run() {
    std::vector<SDL_Event> held;
    const std::uint32_t wake_type = wake_event_type();
    int frame = 0;
    // Return and Escape answer as their presses go into the window, behind what came before them.
    window_->set_key_press_listener([this](const SDL_KeyboardEvent& press) {
      if (press.repeat != 0 || answer_) return false;
      switch (press.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: answer_ = first_response(); return true;
        case SDLK_ESCAPE: answer_ = last_response(); return true;
        default: return false;
      }
    });
    while (!answer_) {
      SDL_WaitEventTimeout(nullptr, frames_due_ > 0 || window_->input_waiting() ? 16 : -1);
      SDL_PumpEvents();
      SDL_Event batch[32];
      int n;
      while (!answer_ && (n = SDL_PeepEvents(batch, 32, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0) {
        for (int i = 0; i < n; ++i) {
          const SDL_Event& e = batch[i];
          const WindowId target = event_window(e);
          if (e.type == wake_type && wake_type != 0) {
            // Taken here, as a turn of the event loop takes it; the main queue's blocks wait for
            // the loop, which finds them pending when the alert is gone.
          } else if (target == id_) {
            if (!answer_) own_event(e);
            frames_due_ = SETTLE_FRAMES;
          } else if (refused_while_modal(e)) {
            // Clicks and presses aimed at other windows are refused, as a modal alert does.
          } else {
            // A window the alert uncovered shows its last frame again at once; its own handling
            // of the event waits with the rest.
            if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) repaint_window(target);
            held.push_back(e);
          }
        }
      }
      // The wake-ups taken with these events are done with, so that the next one is sent: the
      // appearance is followed as it changes, with no input (each change wakes the loop).
      wake_detail::begin_turn();
      follow_appearance();
      if (answer_ || (frames_due_ <= 0 && !window_->input_waiting())) continue;
      if (frames_due_ > 0) --frames_due_;
      ++frame;
      if (auto clicked = paint()) answer_ = clicked;
      if (!answer_ && options_.on_frame) answer_ = options_.on_frame(id_, frame);
    }
    // Everything else waited; it goes back to the queue in the order it came.
    if (!held.empty()) SDL_PeepEvents(held.data(), static_cast<int>(held.size()), SDL_ADDEVENT, 0, 0);
    return *answer_;
  }

 private:
  int first_response() const { return ALERT_FIRST_BUTTON_RETURN; }
  int last_response() const { return ALERT_FIRST_BUTTON_RETURN + static_cast<int>(buttons_.size()) - 1; }

  static bool refused_while_modal(const SDL_Event& e) {
    switch (e.type) {
      case SDL_KEYDOWN:
      case SDL_TEXTINPUT:
      case SDL_TEXTEDITING:
      case SDL_MOUSEMOTION:
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
      case SDL_MOUSEWHEEL:
      case SDL_FINGERDOWN:
      case SDL_FINGERUP:
      case SDL_FINGERMOTION: return true;
      default: return false;
    }
  }

  void own_event(const SDL_Event& e) {
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) {
      answer_ = last_response();
      return;
    }
    window_->process_event(e);
    if ((e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) && e.drop.file != nullptr) SDL_free(e.drop.file);
  }

  void follow_appearance() {
    const bool dark = Application::shared().dark_appearance();
    if (dark == dark_) return;
    dark_ = dark;
    palette_ = dark ? DARK : LIGHT;
    const auto current = window_->make_current();
    style();
    frames_due_ = SETTLE_FRAMES;
  }

  void build_fonts(float scale) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    io.Fonts->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    ImFontGlyphRangesBuilder ranges;
    ranges.AddRanges(io.Fonts->GetGlyphRangesDefault());
    ranges.AddText(request_.title.c_str());
    ranges.AddText(request_.message.c_str());
    for (const auto& b : buttons_) ranges.AddText(b.c_str());
    ranges.AddChar(0x2026);  // the ellipsis
    ranges.BuildRanges(&glyph_ranges_);
    const auto font = first_readable_cjk_font();
    if (!font) {
      log::warn(log::target::platform, "未找到中文字体，弹框使用内置字体");
      body_ = title_ = io.Fonts->AddFontDefault();
    } else {
      ImFontConfig body;
      body.FontNo = 0;
      body_ = add_font_with_fallbacks(*io.Fonts, *font, BODY_SIZE, body, glyph_ranges_.Data);
      ImFontConfig title;
      title.FontNo = 0;
      title.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bold;
      title_ = add_font_with_fallbacks(*io.Fonts, *font, TITLE_SIZE, title, glyph_ranges_.Data);
      if (body_ == nullptr || title_ == nullptr) body_ = title_ = io.Fonts->AddFontDefault();
    }
    platform::build_fonts(*io.Fonts, scale);
  }

  void style() {
    ImGuiStyle& s = ImGui::GetStyle();
    s.WindowPadding = ImVec2(0, 0);
    s.WindowBorderSize = 0;
    s.WindowRounding = 0;
    s.FrameRounding = 6;
    s.FrameBorderSize = 1;
    s.FramePadding = ImVec2(14, 6);
    s.ItemSpacing = ImVec2(BUTTON_SPACING, 8);
    s.Colors[ImGuiCol_WindowBg] = to_vec4(palette_.background);
    s.Colors[ImGuiCol_Text] = to_vec4(palette_.body);
    s.Colors[ImGuiCol_Border] = to_vec4(palette_.button_border);
    s.Colors[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  }

  void layout() {
    text_x_ = PAD_X + ICON + ICON_GAP;
    text_w_ = WIDTH - text_x_ - PAD_X;
    title_lines_ = wrap(title_, TITLE_SIZE, request_.title, text_w_);
    body_lines_ = request_.message.empty() ? std::vector<Line>{} : wrap(body_, BODY_SIZE, request_.message, text_w_);
    title_h_ = static_cast<float>(title_lines_.size()) * TITLE_SIZE * TITLE_LEADING;
    body_full_h_ = static_cast<float>(body_lines_.size()) * BODY_SIZE * BODY_LEADING;
    body_h_ = std::min(body_full_h_, MAX_BODY_H);
    const float text_h = title_h_ + (body_lines_.empty() ? 0 : TITLE_GAP + body_h_);
    const float content_h = std::max(ICON, text_h);
    buttons_y_ = PAD_TOP + content_h + BUTTONS_GAP;
    height_ = buttons_y_ + BUTTON_H + PAD_BOTTOM;
  }

  // Centred over the window that had the focus, else on the screen.
  void place() {
    if (parent_ == nullptr || SDL_GetWindowID(parent_) == wake_window_id()) return;
    int px = 0, py = 0, pw = 0, ph = 0;
    SDL_GetWindowPosition(parent_, &px, &py);
    SDL_GetWindowSize(parent_, &pw, &ph);
    SDL_SetWindowPosition(window_->window(), px + (pw - window_->units(WIDTH)) / 2,
                          py + (ph - window_->units(std::floor(height_))) / 3);
  }

  void draw_icon(ImDrawList* dl, ImVec2 origin) const {
    const ImVec2 c(origin.x + ICON / 2, origin.y + ICON / 2);
    const ImU32 white = rgb(255, 255, 255);
    if (request_.style == AlertStyle::Warning) {
      // A rounded triangle with an exclamation mark.
      const ImVec2 top(c.x, origin.y + 3), left(origin.x + 1, origin.y + ICON - 4),
          right(origin.x + ICON - 1, origin.y + ICON - 4);
      dl->AddTriangleFilled(top, left, right, palette_.warning);
      dl->AddTriangle(top, left, right, palette_.warning, 4.0f);
      dl->AddRectFilled(ImVec2(c.x - 2.2f, origin.y + 14), ImVec2(c.x + 2.2f, origin.y + 27), white, 2.2f);
      dl->AddCircleFilled(ImVec2(c.x, origin.y + 31.5f), 2.5f, white, 16);
    } else {
      // A disc with an "i".
      dl->AddCircleFilled(c, ICON / 2, palette_.info, 48);
      dl->AddCircleFilled(ImVec2(c.x, origin.y + 11.5f), 2.6f, white, 16);
      dl->AddRectFilled(ImVec2(c.x - 2.2f, origin.y + 17), ImVec2(c.x + 2.2f, origin.y + 30), white, 2.2f);
    }
  }

  void draw_lines(ImDrawList* dl, ImFont* font, float size, float leading, const std::vector<Line>& lines, ImVec2 at,
                  ImU32 colour) const {
    const float line_h = size * leading;
    const float inset = (line_h - size) * 0.5f;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].begin == lines[i].end) continue;
      dl->AddText(font, size, ImVec2(at.x, at.y + inset + static_cast<float>(i) * line_h), colour, lines[i].begin,
                  lines[i].end);
    }
  }

  float button_width(const std::string& label) const {
    const float w = body_->CalcTextSizeA(BODY_SIZE, FLT_MAX, 0, label.c_str()).x + 2 * 16;
    return std::max(BUTTON_MIN_W, std::round(w));
  }

  // Buttons right-aligned, the first (default) one rightmost and in the accent colour.
  std::optional<int> draw_buttons() {
    float x = WIDTH - PAD_X;
    std::optional<int> chosen;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
      const float w = button_width(buttons_[i]);
      x -= w;
      ImGui::SetCursorPos(ImVec2(x, buttons_y_));
      const bool primary = i == 0;
      ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(primary ? palette_.accent : palette_.button));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(primary ? palette_.accent_hover : palette_.button_hover));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(primary ? palette_.accent_active : palette_.button_active));
      ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(primary ? palette_.on_accent : palette_.button_text));
      ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(primary ? palette_.accent_active : palette_.button_border));
      const std::string label = buttons_[i] + "##button" + std::to_string(i);
      if (ImGui::Button(label.c_str(), ImVec2(w, BUTTON_H))) chosen = ALERT_FIRST_BUTTON_RETURN + static_cast<int>(i);
      ImGui::PopStyleColor(5);
      x -= BUTTON_SPACING;
    }
    return chosen;
  }

  std::optional<int> paint() {
    const auto current = window_->make_current();
    window_->begin_frame();
    // Input that this frame takes settles over the frames after it, however long it waited.
    if (window_->input_taken() != InputEffect::Unseen) frames_due_ = std::max(frames_due_, SETTLE_FRAMES);
    ImGui::NewFrame();
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##alert", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PushFont(body_);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    draw_icon(dl, ImVec2(PAD_X, PAD_TOP));
    draw_lines(dl, title_, TITLE_SIZE, TITLE_LEADING, title_lines_, ImVec2(text_x_, PAD_TOP - 2), palette_.title);
    if (!body_lines_.empty()) draw_body();
    const auto chosen = draw_buttons();
    ImGui::PopFont();
    ImGui::End();
    ImGui::Render();
    const ImVec4 bg = to_vec4(palette_.background);
    window_->end_frame(ImGui::GetDrawData(), ImVec4(bg.x, bg.y, bg.z, 1.0f));
    return chosen;
  }

  // The message; a very long one scrolls inside its own region.
  void draw_body() {
    const ImVec2 at(text_x_, PAD_TOP - 2 + title_h_ + TITLE_GAP);
    if (body_full_h_ <= body_h_) {
      draw_lines(ImGui::GetWindowDrawList(), body_, BODY_SIZE, BODY_LEADING, body_lines_, at, palette_.body);
      return;
    }
    ImGui::SetCursorPos(at);
    ImGui::BeginChild("##message", ImVec2(text_w_ + 12, body_h_), false);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    draw_lines(ImGui::GetWindowDrawList(), body_, BODY_SIZE, BODY_LEADING, body_lines_, origin, palette_.body);
    ImGui::Dummy(ImVec2(text_w_, body_full_h_));
    ImGui::EndChild();
  }

  // The window and its contexts go; the ones current before the alert are current again.
  void close() { window_.reset(); }

  AlertRequest request_;
  std::vector<std::string> buttons_;
  const WindowAlertOptions& options_;
  bool dark_;
  Palette palette_;
  // Frames still to draw after a change, so that hover and press states settle.
  int frames_due_ = SETTLE_FRAMES;
  std::optional<int> answer_;

  std::unique_ptr<GuiWindow> window_;
  WindowId id_ = 0;
  SDL_Window* parent_ = nullptr;

  ImVector<ImWchar> glyph_ranges_;
  ImFont* title_ = nullptr;
  ImFont* body_ = nullptr;
  std::vector<Line> title_lines_, body_lines_;
  float text_x_ = 0, text_w_ = 0, title_h_ = 0, body_h_ = 0, body_full_h_ = 0, buttons_y_ = 0, height_ = 0;
};

class WindowAlertPresenter : public AlertPresenter {
 public:
  explicit WindowAlertPresenter(WindowAlertOptions options) : options_(std::move(options)) {}

  int present(const AlertRequest& request) override {
    std::vector<std::string> buttons = request.buttons;
    if (buttons.empty()) buttons.emplace_back(ALERT_DEFAULT_BUTTON);
    const int last = ALERT_FIRST_BUTTON_RETURN + static_cast<int>(buttons.size()) - 1;
    // Nobody could answer a window nobody sees: the log tells what it said, the last button answers.
    if (auto visible = ensure_visible_display(); !visible) return unshown(request, visible.error(), last);
    AlertWindow window(request, std::move(buttons), options_);
    if (auto opened = window.open(); !opened) return unshown(request, opened.error(), last);
    return window.run();
  }

 private:
  static int unshown(const AlertRequest& request, const Error& why, int last) {
    log::error(log::target::platform, "无法显示弹框（{}）: {}: {}", why.message(), request.title, request.message);
    return last;
  }

  WindowAlertOptions options_;
};

}  // namespace

std::shared_ptr<AlertPresenter> make_window_alert_presenter(WindowAlertOptions options) {
  return std::make_shared<WindowAlertPresenter>(std::move(options));
}

}  // namespace vesk::platform
