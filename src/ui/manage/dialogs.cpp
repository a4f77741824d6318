/*
 * Draws the delete-confirmation and welcome dialogs as centred cards on a dimmed backdrop layer,
 * and carries out their outcomes. The delete dialog reads its keys through read_dialog_keys before
 * drawing. Its state is app.delete_dialog_open, delete_focus (0 for cancel, 1 for delete) and
 * pending_delete_id, and close_delete_dialog resets all three together. delete_pending_profile
 * rechecks the profile against the loaded configuration before removing it. The welcome dialog
 * shows a start button, a spinner while detection runs, or the detected settings with a
 * fresh-start or import choice.
 */
#include "ui/manage/dialogs.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "ui/manage/banners.h"
#include "ui/manage/buttons.h"
#include "ui/manage/frames.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/layers.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/selection.h"
#include "ui/manage/settings_import.h"
#include "ui/manage/text.h"
#include "ui/manage/theme.h"
#include "ui/manage/window_config.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

// Dialog widths are each dialog's widest text or button row, clamped to these ranges.
constexpr float DELETE_MIN_WIDTH = 280;
constexpr float DELETE_MAX_WIDTH = 320;
constexpr float WELCOME_MIN_WIDTH = 340;
constexpr float WELCOME_MAX_WIDTH = 380;
constexpr float BUTTON_ROW_WIDTH = 252;
constexpr float BUTTON_GAP = 12;

// ---------------- keys ----------------

bool plain(const platform::Modifiers& m) { return m == platform::Modifiers{}; }

// Each flag is set for its key whatever the modifiers; the modifiers decide only whether the press
// is taken.
struct DialogKeys {
  bool escape = false;
  bool tab = false;
  bool confirm = false;  // Enter or Space
};

// Reads the dialog's keys (with any modifiers) and takes the plain presses (Tab also with Shift)
// out of the input.
DialogKeys read_dialog_keys(KeyQueue& keys) {
  DialogKeys found;
  std::vector<KeyPress> kept;
  bool took = false;
  for (const KeyPress& press : keys.presses()) {
    bool take = false;
    switch (press.key) {
      case SDLK_ESCAPE:
        found.escape = true;
        take = plain(press.modifiers);
        break;
      case SDLK_TAB:
        found.tab = true;
        // Shift+Tab is taken as well, so the GUI's own focus navigation does not also act on it.
        take = plain(press.modifiers) || press.modifiers == platform::Modifiers{.shift = true};
        break;
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
      case SDLK_SPACE:
        found.confirm = true;
        take = plain(press.modifiers);
        break;
      default: break;
    }
    if (take) {
      KeyQueue::hide_from_gui(press);
      took = true;
    } else {
      kept.push_back(press);
    }
  }
  // The queue is rebuilt from the kept presses, in order, only when something was taken.
  if (took) {
    keys.clear();
    for (const KeyPress& press : kept) keys.push(press);
  }
  return found;
}

// ---------------- layout ----------------

// Moves the cursor so that an item of this width is centred in a column.
void centre_in(float left, float width, float item_width) {
  ImGui::SetCursorScreenPos(ImVec2(left + centred_offset(width, item_width), ImGui::GetCursorScreenPos().y));
}

// A text centred line by line in a column, wrapped at its width.
void centred_text(std::string_view s, float size, ImU32 color, float left, float width) {
  note_text(s, size);
  ImFont* f = font_for(size);
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  // Each pass cuts one wrapped line, trims it and centres it.
  while (begin < end) {
    const char* stop = f->CalcWordWrapPositionA(1.0f, begin, end, width);
    // If even one character is wider than the column, the wrap position does not advance; forcing
    // one byte keeps the loop moving.
    if (stop == begin) stop = begin + 1;
    std::string_view line(begin, static_cast<std::size_t>(stop - begin));
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    centre_in(left, width, text_size(line, size).x);
    text(line, size, color);
    begin = stop;
    while (begin < end && (*begin == ' ' || *begin == '\n')) ++begin;
  }
}

// The dark theme dims the backdrop more (alpha 100 against 77).
ImU32 backdrop_dim(bool dark) { return dark ? rgba(0, 0, 0, 100) : rgba(0, 0, 0, 77); }

// The centred card of a dialog: its window above the backdrop, the frame inside, the shadow on
// the backdrop right under it. `content` lays out the card's content at the given left edge.
template <class Content>
void dialog_card(const char* window_id, const char* backdrop_id, float margin, float content_width, bool dark,
                 Content content) {
  const Palette p = palette(dark);
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // The pivot (0.5, 0.5) places the window's centre, not its corner, at the screen's centre.
  ImGui::SetNextWindowPos(ImVec2(screen.x / 2, screen.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // AlwaysAutoResize lets the window size itself to the card's frame.
  if (begin_layer_window(Layer::Dialog, window_id,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoNav)) {
    Frame frame;
    frame.inner = Margin::same(margin);
    frame.rounding = 12;
    frame.stroke = Stroke{0.5f, p.border};
    frame.fill = p.card_bg;
    frame.content_width = content_width;
    FrameScope scope(frame);
    content(ImGui::GetCursorScreenPos().x);
    const ImRect rect = scope.end();
    // The shadow goes onto the backdrop window's draw list, so it is drawn beneath the card; if
    // that window cannot be found, the card has no shadow.
    if (ImGuiWindow* under = ImGui::FindWindowByName(backdrop_id)) {
      paint_shadow(under->DrawList, rect.Min, rect.Max, 12, Shadow{ImVec2(0, 4), 16, 0, rgba(0, 0, 0, 60)}, true);
    }
  }
  end_layer_window();
  ImGui::PopStyleVar(2);
}

ButtonLook dialog_button(ImU32 text_color, std::optional<ImU32> fill, Stroke stroke, ImVec2 min_size) {
  ButtonLook look;
  look.text_size = 13;
  look.text_color = text_color;
  look.fill = fill;
  look.stroke = stroke;
  look.rounding = 6;
  look.min_size = min_size;
  look.hover_highlight = 6.0f;
  return look;
}

// The sRGB transfer function and its inverse, converting a 0–1 channel between encoded and linear
// light.
float linear_of(float srgb) { return srgb <= 0.04045f ? srgb / 12.92f : std::pow((srgb + 0.055f) / 1.055f, 2.4f); }

float srgb_of(float linear) {
  return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

}  // namespace

void close_delete_dialog(ManageApp& app) {
  app.delete_dialog_open = false;
  app.delete_focus = 0;
  app.pending_delete_id.reset();
}

// Each colour channel is scaled in linear light, capped at 1 and re-encoded, while alpha is scaled
// directly and capped at 255. With factor 1.2, a channel of 128 becomes about 139, 255 stays 255,
// and an alpha of 200 becomes 240.
ImU32 brighten_linear(ImU32 color, float factor) {
  auto channel = [&](std::uint8_t c) {
    const float linear = std::min(linear_of(static_cast<float>(c) / 255.0f) * factor, 1.0f);
    return static_cast<std::uint8_t>(std::lround(srgb_of(linear) * 255.0f));
  };
  const float alpha = std::min(static_cast<float>(alpha_of(color)) * factor, 255.0f);
  return rgba(channel(red_of(color)), channel(green_of(color)), channel(blue_of(color)),
              static_cast<std::uint8_t>(std::lround(alpha)));
}

// ---------------- delete ----------------

void show_delete_dialog(ManageApp& app) {
  // The list may have changed under the dialog (the tray, another program): a profile that is
  // gone, or that has become the active one, is no longer the dialog's to delete.
  if (!app.pending_delete_id || !can_delete_profile(app.config, *app.pending_delete_id)) {
    close_delete_dialog(app);
    return;
  }
  const Palette p = palette(app.dark);
  const std::string name = find_profile(app.config.profiles, *app.pending_delete_id)->name;

  const DialogKeys keys = read_dialog_keys(app.keys);
  // Tab with any modifier toggles focus between cancel (0) and delete (1).
  if (keys.tab) app.delete_focus = app.delete_focus == 0 ? 1 : 0;
  // Escape always cancels; Enter or Space cancels when cancel has focus and deletes otherwise.
  // Keys are handled before drawing, so a key that closes the dialog skips this frame's card.
  const bool cancel_by_key = keys.escape || (keys.confirm && app.delete_focus == 0);
  if (cancel_by_key) {
    close_delete_dialog(app);
    return;
  }
  if (keys.confirm) {
    delete_pending_profile(app);
    close_delete_dialog(app);
    return;
  }

  const bool backdrop_clicked =
      backdrop(Layer::DialogBackdrop, "delete_dialog_backdrop", "backdrop_click", backdrop_dim(app.dark));

  const std::string question = fmt::format("确定要删除 \"{}\" 吗？", name);
  constexpr std::string_view warning = "此操作不可撤销。";
  // Widest of the question, the warning and the button row, clamped to 280–320; a longer question
  // wraps through centred_text.
  const float width = std::clamp(std::max({text_size(question, 13).x, text_size(warning, 12).x, BUTTON_ROW_WIDTH}),
                                 DELETE_MIN_WIDTH, DELETE_MAX_WIDTH);
  bool cancel_clicked = false;
  bool delete_clicked = false;
  dialog_card("delete_dialog", "delete_dialog_backdrop", 24, width, app.dark, [&](float left) {
    space(12);
    centred_text(question, 13, p.text, left, width);
    space(4);
    centred_text(warning, 12, p.text_secondary, left, width);
    space(18);
    const bool cancel_focused = app.delete_focus == 0;
    const ButtonLook cancel =
        dialog_button(p.text, std::nullopt, cancel_focused ? Stroke{2, p.accent} : Stroke{}, ImVec2(120, 30));
    // The focused button is marked: cancel gets an accent outline, and delete gets a brightened
    // fill with a white outline.
    const ImU32 fill = cancel_focused ? p.error : brighten_linear(p.error, 1.2f);
    const ButtonLook remove = dialog_button(WHITE, fill, cancel_focused ? Stroke{} : Stroke{2, WHITE}, ImVec2(120, 30));
    const float row = button_size("取消", cancel).x + BUTTON_GAP + button_size("删除", remove).x;
    // Centres the two buttons; max(0, …) keeps the row at the left edge when it is wider than the
    // card.
    ImGui::SetCursorScreenPos(ImVec2(left + std::max(0.0f, (width - row) / 2), ImGui::GetCursorScreenPos().y));
    cancel_clicked = button("取消##delete_cancel", cancel, p, app.dark);
    ImGui::SameLine(0, BUTTON_GAP);
    delete_clicked = button("删除##delete_confirm", remove, p, app.dark);
  });

  // A backdrop click counts as cancel, and cancel is checked before delete.
  if (backdrop_clicked || cancel_clicked) {
    close_delete_dialog(app);
  } else if (delete_clicked) {
    delete_pending_profile(app);
    close_delete_dialog(app);
  }
}

// The id is moved out and cleared first, so the deletion runs at most once.
void delete_pending_profile(ManageApp& app) {
  if (!app.pending_delete_id) return;
  const std::string id = std::move(*app.pending_delete_id);
  app.pending_delete_id.reset();
  // A profile removed outside meanwhile, or made the active one, leaves nothing to delete and
  // nothing to report.
  auto saved = change_window_config(app, [&](LoadedConfig& c) {
    if (!can_delete_profile(c, id)) return false;
    remove_profile(c, id);
    return true;
  });
  // saved carries the save error or whether anything changed; false means the profile could no
  // longer be deleted, so no banner is shown.
  if (!saved) {
    log::error(T::manage_dialogs, "删除失败: {}", saved.error().message());
    return;
  }
  if (!*saved) return;
  // Deleting the selected profile moves the selection to the active one.
  if (app.selected_id == id) app.selected_id = app.config.active;
  push_banner(app, banner_deleted(app.clock));
}

// ---------------- welcome ----------------

std::string_view detected_box_line(AuthChannel channel) {
  switch (channel) {
    case AuthChannel::AnthropicKey: return "检测到 Claude API Key 配置";
    case AuthChannel::AnthropicManualOAuth: return "检测到 Claude 订阅配置";
    case AuthChannel::Minimax: return "检测到 MiniMax 配置";
    case AuthChannel::Glm: return "检测到智谱 GLM 配置";
    default: return "检测到自定义配置";
  }
}

void show_welcome_dialog(ManageApp& app) {
  // Settings no profile can hold would only be refused on import: the dialog greets as when
  // nothing was found.
  if (app.pending_migration) {
    // Clearing pending_migration sends the card down the no-settings path below.
    if (auto reason = import_refusal(*app.pending_migration)) {
      log::info(T::manage_dialogs, "不提供一键导入 - {}", *reason);
      app.pending_migration.reset();
    }
  }
  const Palette p = palette(app.dark);
  // The backdrop's click result is ignored, so clicking outside does not dismiss the welcome
  // dialog.
  backdrop(Layer::DialogBackdrop, "welcome_dialog_backdrop", "welcome_backdrop_click", backdrop_dim(app.dark));

  constexpr std::string_view heading = "欢迎使用 vesk";
  constexpr std::string_view subtitle = "Claude Code 的配置管理工具";
  constexpr std::string_view where = "vesk图标位于系统托盘，随时可点击使用";
  const float width = std::clamp(
      std::max({text_size(heading, 18).x, text_size(subtitle, 14).x, text_size(where, 14).x, BUTTON_ROW_WIDTH}),
      WELCOME_MIN_WIDTH, WELCOME_MAX_WIDTH);
  bool start_clicked = false;
  bool fresh_clicked = false;
  bool import_clicked = false;
  dialog_card("welcome_dialog", "welcome_dialog_backdrop", 28, width, app.dark, [&](float left) {
    centred_text(heading, 18, p.text, left, width);
    space(12);
    centred_text(subtitle, 14, p.text_secondary, left, width);
    space(8);
    centred_text(where, 14, p.text, left, width);
    space(20);
    // Without detected settings, the start button appears only once detection has finished; until
    // then a spinner is shown.
    if (!app.pending_migration) {
      if (app.detection_done) {
        const ButtonLook start = dialog_button(WHITE, p.accent, Stroke{}, ImVec2(140, 32));
        centre_in(left, width, button_size("开始使用", start).x);
        start_clicked = button("开始使用##welcome_start", start, p, app.dark);
      } else {
        space(8);
        constexpr float spinner_size = 18;
        centre_in(left, width, spinner_size);
        spinner(p.text_secondary, spinner_size);
        space(8);
        centred_text("正在检测现有配置...", 12, p.text_tertiary, left, width);
        space(8);
      }
      return;
    }
    const DetectedSettings& d = *app.pending_migration;
    Frame box;
    box.inner = Margin::symmetric(14, 12);
    box.rounding = 8;
    box.fill = scale_premultiplied(p.accent, 0.08f);
    // 252 minus the 14-point inner margin on each side, so the box's outer width equals the button
    // row's.
    box.content_width = BUTTON_ROW_WIDTH - 28;
    ImGui::SetCursorScreenPos(
        ImVec2(left + std::max(0.0f, (width - BUTTON_ROW_WIDTH) / 2), ImGui::GetCursorScreenPos().y));
    {
      FrameScope scope(box);
      const float box_left = ImGui::GetCursorScreenPos().x;
      centred_text(detected_box_line(d.auth_channel), 12, p.text_secondary, box_left, *box.content_width);
      space(6);
      centred_text(fmt::format("供应商: {}", auth_channel_label(d.auth_channel)), 13, p.text, box_left,
                   *box.content_width);
    }
    space(20);
    ButtonLook fresh = dialog_button(p.text, std::nullopt, Stroke{}, ImVec2(120, 32));
    fresh.stroke.reset();  // the style's own outline
    const ButtonLook import = dialog_button(WHITE, p.accent, Stroke{}, ImVec2(120, 32));
    ImGui::SetCursorScreenPos(
        ImVec2(left + std::max(0.0f, (width - BUTTON_ROW_WIDTH) / 2), ImGui::GetCursorScreenPos().y));
    fresh_clicked = button("从头开始##welcome_fresh", fresh, p, app.dark);
    ImGui::SameLine(0, BUTTON_GAP);
    import_clicked = button("一键导入##welcome_import", import, p, app.dark);
  });

  // Start and fresh both close the dialog, and fresh also drops the detected settings; import is
  // handed to import_detected_config.
  if (start_clicked) app.welcome_open = false;
  if (fresh_clicked) {
    app.welcome_open = false;
    app.pending_migration.reset();
  }
  if (import_clicked) import_detected_config(app);
}

}  // namespace vesk::ui
