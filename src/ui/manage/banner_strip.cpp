/*
 * Draws the banner strip and carries out its buttons. show_banners drops expired banners, then
 * walks a copy of the visible ones. It places each in its own window of the banner layer, centred
 * and a fixed step lower than the one before. draw_banner reports a close or action click.
 * run_banner_action either hands the action id back to the content or starts the target's work and
 * removes the banner. The fade computed in banners.cpp sets both the alpha and whether buttons are
 * shown.
 */
#include "ui/manage/banner_strip.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "ui/manage/buttons.h"
#include "ui/manage/frames.h"
#include "ui/manage/layers.h"
#include "ui/manage/leftovers.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/settings_import.h"
#include "ui/manage/text.h"
#include "ui/manage/theme.h"
#include "ui/manage/ui_context.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

// Outer width used to centre the strip; the frame's content is the narrower BANNER_CONTENT_WIDTH
// inside 16-point side margins (388 + 2 × 16 = 420).
constexpr float BANNER_WIDTH = 420;
constexpr float BANNER_CONTENT_WIDTH = 388;
// Wrap width of the message, which leaves the right side of the content row to the close and
// action buttons.
constexpr float BANNER_MESSAGE_WRAP = 258;
// Distance between banner tops; it is fixed and does not follow the row height measured in
// draw_banner.
constexpr float BANNER_STEP = 60;

}  // namespace

// An action whose id does not match the target's kind returns without removing the banner. A
// matching one removes it even when the work could not start (no update info, an unknown profile,
// a failed spawn).
std::optional<std::string> run_banner_action(ManageApp& app, const Banner& banner, const BannerAction& action) {
  using Kind = BannerTarget::Kind;
  switch (banner.target.kind) {
    case Kind::None: remove_banner(app.banners, banner.id); return action.id;
    case Kind::Download:
      if (action.id != "download") return std::nullopt;
      if (app.update_info && app.services.download_and_install) {
        // The thread gets its own copies of the service and the update info; the lambda is mutable
        // so the info can be moved into the call.
        auto started = app.services.spawn([download = app.services.download_and_install,
                                           info = *app.update_info]() mutable { download(std::move(info)); });
        if (!started) log::error(T::manage_components, "无法启动下载线程: {}", started.error().message());
      }
      break;
    case Kind::Test:
      if (action.id != "test") return std::nullopt;
      if (const Profile* p = find_profile(app.config.profiles, banner.target.profile_id)) {
        log::info(T::manage_components, "启动异步测试: {}", p->name);
        // Replaces the receiver of any earlier test.
        app.test_rx = app.services.spawn_profile_test(*p);
      }
      break;
    case Kind::Import:
      if (action.id != "import") return std::nullopt;
      import_detected_config(app);
      break;
    case Kind::Clean:
      if (action.id != "clean") return std::nullopt;
      clean_leftovers(app);
      break;
  }
  remove_banner(app.banners, banner.id);
  return std::nullopt;
}

// ---------------- drawing ----------------

BannerColors banner_colors(BannerKind kind, bool dark) {
  // Each entry is fill, border and text colour: deep fill with bright text in the dark theme, the
  // reverse in the light one.
  switch (kind) {
    case BannerKind::Success:
      return dark ? BannerColors{rgb(0x1B4D3E), rgb(0x2E7D32), rgb(0x81C784)}
                  : BannerColors{rgb(0xE8F5E9), rgb(0x81C784), rgb(0x2E7D32)};
    case BannerKind::Info:
      return dark ? BannerColors{rgb(0x003A5C), rgb(0x007ACC), rgb(0x4DB8FF)}
                  : BannerColors{rgb(0xE3F2FD), rgb(0x64B5F6), rgb(0x1976D2)};
    case BannerKind::Warning:
      return dark ? BannerColors{rgb(0x5C4D00), rgb(0x9A8500), rgb(0xFFD600)}
                  : BannerColors{rgb(0xFFF3CD), rgb(0xD4B106), rgb(0x8B6B00)};
    case BannerKind::Error:
      return dark ? BannerColors{rgb(0x5C1A1A), rgb(0xCC3333), rgb(0xFF6B6B)}
                  : BannerColors{rgb(0xFDE8E8), rgb(0xEF9A9A), rgb(0xC62828)};
  }
  return {};
}

std::string_view banner_icon(BannerKind kind) {
  switch (kind) {
    case BannerKind::Success: return "+";
    case BannerKind::Info: return "i";
    case BannerKind::Warning: return "!";
    case BannerKind::Error: return "x";
  }
  return "i";
}

namespace {

struct BannerClick {
  bool close = false;
  std::optional<std::size_t> action;
};

// One banner at (x, y); returns what was clicked.
BannerClick draw_banner(const Banner& b, std::size_t index, ImVec2 at, float fade, const Palette& p, bool dark) {
  // The frame and the close text take this alpha; the action buttons keep the full accent colour,
  // but they are hidden from half-way through the fade.
  const std::uint8_t alpha = banner_alpha(fade);
  const BannerColors kind = banner_colors(b.kind, dark);
  BannerClick click;

  ImGui::SetNextWindowPos(at, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // The window name carries the strip position rather than the banner id, so a slot's window is
  // reused by whichever banner occupies it.
  const std::string area = fmt::format("banner_area##{}", index);
  if (begin_layer_window(Layer::Banners, area.c_str(),
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing |
                             ImGuiWindowFlags_NoNav)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 0));
    Frame frame;
    frame.inner = Margin::symmetric(16, 8);
    frame.rounding = 8;
    frame.stroke = Stroke{1, with_alpha(kind.border, alpha)};
    frame.fill = with_alpha(kind.fill, alpha);
    frame.content_width = BANNER_CONTENT_WIDTH;
    FrameScope scope(frame);
    const ImVec2 origin = ImGui::GetCursorScreenPos();

    const ImVec2 icon = text_size(banner_icon(b.kind), 14);
    const ImVec2 message = text_size(b.message, 13, BANNER_MESSAGE_WRAP);
    // Buttons disappear once the fade passes 0.5 (a 3 s banner at 2.85 s), so a nearly invisible
    // banner cannot be clicked.
    const bool show_buttons = fade < 0.5f;

    ButtonLook close_look;
    close_look.text_size = 14;
    close_look.text_color = with_alpha(p.text_secondary, alpha);
    close_look.fill = TRANSPARENT;
    close_look.stroke = Stroke{};
    close_look.rounding = 6;
    close_look.hover_highlight = 4.0f;
    close_look.pressed_outline = false;
    auto action_look = [&](const BannerAction& a) {
      ButtonLook look;
      look.text_size = 12;
      look.text_color = p.accent;
      look.fill = TRANSPARENT;
      look.stroke = a.primary ? Stroke{} : Stroke{1, p.accent};
      look.rounding = 6;
      look.min_size = ImVec2(0, 26);
      look.hover_highlight = 6.0f;
      look.pressed_outline = false;
      return look;
    };
    const std::string close_id = fmt::format("x##close_{}", b.id);
    std::vector<std::string> action_ids;
    for (const auto& a : b.actions) action_ids.push_back(fmt::format("{}##{}_{}", a.label, b.id, a.id));

    // The row is as tall as its tallest item; buttons count only while shown, so the row may
    // shrink when they vanish.
    float row_height = std::max(icon.y, message.y);
    if (show_buttons) {
      row_height = std::max(row_height, button_size(close_id.c_str(), close_look).y);
      for (std::size_t i = 0; i < b.actions.size(); ++i) {
        row_height = std::max(row_height, button_size(action_ids[i].c_str(), action_look(b.actions[i])).y);
      }
    }

    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + centred_offset(row_height, icon.y)));
    text(banner_icon(b.kind), 14, with_alpha(kind.text, alpha));
    ImGui::SetCursorScreenPos(ImVec2(origin.x + icon.x + 10, origin.y + centred_offset(row_height, message.y)));
    text(b.message, 13, with_alpha(p.text, alpha), BANNER_MESSAGE_WRAP);

    if (show_buttons) {
      // Laid out leftwards from the content's right edge with 8-point gaps: close at the far
      // right, then the actions in reverse, so the first action ends up leftmost.
      RightToLeft row(origin.x + BANNER_CONTENT_WIDTH, 8);
      const ImVec2 close_size = button_size(close_id.c_str(), close_look);
      ImGui::SetCursorScreenPos(ImVec2(row.place(close_size.x), origin.y + centred_offset(row_height, close_size.y)));
      if (button(close_id.c_str(), close_look, p, dark)) click.close = true;
      for (std::size_t i = b.actions.size(); i-- > 0;) {
        const ButtonLook look = action_look(b.actions[i]);
        const ImVec2 size = button_size(action_ids[i].c_str(), look);
        ImGui::SetCursorScreenPos(ImVec2(row.place(size.x), origin.y + centred_offset(row_height, size.y)));
        if (button(action_ids[i].c_str(), look, p, dark)) click.action = i;
      }
    }
    // Rewinds and reserves the full content width by the row height, so the frame's size follows
    // these figures rather than wherever the absolutely placed items reached.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(BANNER_CONTENT_WIDTH, row_height));
    // The frame closes before ItemSpacing is popped; the two vars pushed before the window are
    // popped after it ends, whether or not it began.
    scope.end();
    ImGui::PopStyleVar();
  }
  end_layer_window();
  ImGui::PopStyleVar(2);
  return click;
}

}  // namespace

std::optional<std::string> show_banners(ManageApp& app, const Palette& palette) {
  const auto now = app.clock.now();
  std::erase_if(app.banners, [&](const Banner& b) { return !banner_alive(b, now); });
  // A copy, so closing or running an action below can remove banners from app.banners without
  // invalidating b.
  const std::vector<Banner> shown = visible_banners(app);

  // On a 1000-point wide display, x = (1000 − 420) / 2 = 290; banner k sits at y = 8 + 60k.
  const float x = (ImGui::GetIO().DisplaySize.x - BANNER_WIDTH) / 2;
  float y = 8;
  std::optional<std::string> handed_back;
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const Banner& b = shown[k];
    // Asks for a redraw when the banner's fade begins, and at once while it fades.
    if (auto change = banner_next_change(b, now)) redraw_at_expiry(*change);
    const BannerClick click = draw_banner(b, k, ImVec2(x, y), banner_fade(b, now), palette, app.dark);
    if (click.close) close_banner(app, b.id);
    if (click.action) {
      // Several clicked actions in one frame leave the last one's id.
      if (auto id = run_banner_action(app, b, b.actions[*click.action])) handed_back = std::move(id);
    }
    y += BANNER_STEP;
  }
  return handed_back;
}

}  // namespace vesk::ui
