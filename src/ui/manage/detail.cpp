/*
 * Draws the detail column for the selected profile as a stack of cards: a basic-information grid,
 * the default-model chips, the credential or login tips by channel, and an action row with test,
 * use and edit. detail_view works on a copy of the selected profile, so the later cards of the
 * frame read the values taken before a chip click's change. A chip click goes through
 * set_selected_default_model, which edits and saves the configuration and rewrites Claude Code's
 * settings for the active profile. The test button goes through start_detail_test, which records
 * testing_id and keeps the spawned test's receiver in test_rx.
 */
#include "ui/manage/detail.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/claude.h"
#include "core/log.h"
#include "ui/manage/buttons.h"
#include "ui/manage/fitted_labels.h"
#include "ui/manage/form.h"
#include "ui/manage/frames.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/secrets.h"
#include "ui/manage/switching.h"
#include "ui/manage/text.h"
#include "ui/manage/theme.h"
#include "ui/manage/window_config.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

// Shared by every card and by the action row; the grid's value column width is derived from it.
constexpr float CARD_CONTENT_WIDTH = 388;
constexpr float TITLE_SIZE = 15;
constexpr float TIP_SIZE = 13;
constexpr float GRID_TEXT_SIZE = 14;
constexpr float GRID_LABEL_MIN_WIDTH = 60;
constexpr float GRID_SPACING_X = 20;
constexpr float GRID_SPACING_Y = 8;
constexpr float CHIP_TEXT_SIZE = 13;
// The credential sits in a fixed 334×26 child window; a longer credential scrolls horizontally
// inside it.
constexpr float KEY_AREA_WIDTH = 334;
constexpr float KEY_AREA_HEIGHT = 26;
constexpr float ACTION_TEXT_SIZE = 13;
// Passed to fit_label together with the value column's width to keep the name on one line.
constexpr unsigned NAME_COLUMNS = 40;

// label is what the chip shows; value is what gets stored as the profile's default model.
struct Chip {
  const char* label;
  const char* value;  // empty: the field is cleared
};
// The array order is the drawing order; detail_view turns the chip with the empty value into no
// default model.
constexpr std::array<Chip, 4> CHIPS{
    {{"默认", ""}, {"快速模型", "haiku"}, {"标准模型", "sonnet"}, {"深度模型", "opus"}}};

void title(std::string_view s, const Palette& p) { text(s, TITLE_SIZE, p.text); }

// Lines are drawn with 4 points of vertical spacing instead of the style's usual item spacing.
void tips(std::initializer_list<std::string_view> lines, const Palette& p) {
  // The tip lines of a card read as one paragraph: they sit closer than separate items.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
  for (const auto line : lines) text(line, TIP_SIZE, p.text_secondary);
  ImGui::PopStyleVar();
}

// Every card shares the content width; min_height only sets how tall an almost empty card stays.
Frame card(bool dark, float min_height) {
  Frame f = card_frame(dark);
  f.content_width = CARD_CONTENT_WIDTH;
  f.min_content_height = min_height;
  return f;
}

// Labels are right-aligned in a column as wide as the widest label, but at least 60 points. If the
// widest label measures 56, label_width stays 60 and value_width = 388 - 60 - 20 = 308.
void basic_card(const Profile& profile, const Palette& p, bool dark) {
  FrameScope scope(card(dark, 100));
  title("基本信息", p);
  space(10);
  constexpr std::string_view labels[3] = {"名称", "供应商", "Base URL"};
  float label_width = GRID_LABEL_MIN_WIDTH;
  for (const auto label : labels) label_width = std::max(label_width, text_size(label, GRID_TEXT_SIZE).x);
  const float value_width = CARD_CONTENT_WIDTH - label_width - GRID_SPACING_X;
  // The name keeps to one line of the value's column.
  const std::string name = fit_label(profile.name, NAME_COLUMNS, GRID_TEXT_SIZE, value_width);
  // A profile without a base URL shows the fallback word in place of an address.
  const std::string_view rows[3][2] = {
      {labels[0], name},
      {labels[1], auth_channel_label(profile.auth_channel)},
      {labels[2], profile.base_url ? std::string_view(*profile.base_url) : std::string_view("默认")},
  };

  const float left = ImGui::GetCursorScreenPos().x;
  float top = ImGui::GetCursorScreenPos().y;
  float bottom = top;
  for (const auto& row : rows) {
    // Subtracting the label's own width from the column's right edge right-aligns it.
    ImGui::SetCursorScreenPos(ImVec2(left + label_width - text_size(row[0], GRID_TEXT_SIZE).x, top));
    text(row[0], GRID_TEXT_SIZE, p.text);
    bottom = ImGui::GetItemRectMax().y;
    ImGui::SetCursorScreenPos(ImVec2(left + label_width + GRID_SPACING_X, top));
    text(row[1], GRID_TEXT_SIZE, p.text, value_width);
    // A value may wrap at value_width, so the row's bottom is whichever of label and value reaches
    // lower; the next row starts GRID_SPACING_Y below that.
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    top = bottom + GRID_SPACING_Y;
  }
  // The grid as one item, so that what follows keeps the usual spacing.
  ImGui::SetCursorScreenPos(ImVec2(left, bottom));
  ImGui::Dummy(ImVec2(0, 0));
}

// Returns the value of the chip clicked, if any (an empty text for "默认").
std::optional<std::string> default_model_card(const Profile& profile, const Palette& p, bool dark) {
  FrameScope scope(card(dark, 60));
  title("默认模型", p);
  space(8);
  // No default model reads as the empty string, which equals the first chip's empty value, so that
  // chip highlights.
  const std::string current = profile.default_model.value_or("");
  // A value matching no chip leaves every chip unhighlighted, and the raw value is printed under
  // them.
  const bool preset = current.empty() || current == "haiku" || current == "sonnet" || current == "opus";
  std::optional<std::string> clicked;

  // Scopes the chips' button ids so they cannot collide with other widgets in the window.
  ImGui::PushID("default_model_chips");
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < CHIPS.size(); ++i) {
    const Chip& chip = CHIPS[i];
    if (i > 0) ImGui::SameLine(0, 6);
    note_text(chip.label, CHIP_TEXT_SIZE);
    const ImVec2 t = text_size(chip.label, CHIP_TEXT_SIZE);
    // The text plus 8 points of padding on each side and 4 above and below; the label is drawn at
    // at + (8, 4) inside it.
    const ImVec2 size(t.x + 16, t.y + 8);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The chip with the empty value uses "default" as its id, so every chip's id is non-empty and
    // distinct.
    if (ImGui::InvisibleButton(chip.value[0] != '\0' ? chip.value : "default", size)) clicked = chip.value;
    const bool highlighted = preset && current == chip.value;
    ImU32 label = p.text_secondary;
    // Dark theme: a soft accent fill with a white label. Light theme: an accent outline with an
    // accent label. An unhighlighted chip draws only its label.
    if (highlighted && dark) {
      paint_rect(dl, at, ImVec2(at.x + size.x, at.y + size.y), 4, p.accent_soft, Stroke{});
      label = WHITE;
    } else if (highlighted) {
      paint_rect(dl, at, ImVec2(at.x + size.x, at.y + size.y), 4, TRANSPARENT, Stroke{1, p.accent});
      label = p.accent;
    }
    ImFont* f = font_for(CHIP_TEXT_SIZE);
    // The label is drawn onto the draw list after the highlight, so it lands on top of the fill.
    dl->AddText(f, f->FontSize, ImVec2(at.x + 8, at.y + 4), label, chip.label);
  }
  ImGui::PopID();

  // Shown only for a value outside the chips, so the user can see what is set.
  if (!preset) {
    space(6);
    text(fmt::format("当前: {}", current), 12, p.text_tertiary);
  }
  return clicked;
}

// A bordered box holding the credential, masked unless app.reveal_credential is set, with a toggle
// to its right. The flag lives on the app, so the choice stays when the selection changes.
void credential_row(ManageApp& app, const Profile& profile, const Palette& p) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  Frame box;
  box.inner = Margin::symmetric(10, 5);
  box.rounding = 4;
  box.stroke = Stroke{1, p.border};
  box.fill = p.control_bg;
  ImRect box_rect;
  {
    FrameScope scope(box);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("key_scroll", ImVec2(KEY_AREA_WIDTH, KEY_AREA_HEIGHT), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    const std::string shown = app.reveal_credential ? profile.credential : mask_secret(profile.credential);
    ImFont* mono = mono_font_for(13);
    // Centres one line of the 13-point mono font vertically in the 26-point box.
    ImGui::SetCursorPosY(centred_offset(KEY_AREA_HEIGHT, mono->FontSize));
    note_text(shown, 13);
    ImGui::PushFont(mono);
    ImGui::PushStyleColor(ImGuiCol_Text, p.text);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::EndChild();
    ImGui::PopStyleVar();
    // The box's rect, taken when its frame closes, positions the toggle that follows.
    box_rect = scope.end();
  }
  ButtonLook toggle = frameless_look(11, p.accent);
  toggle.rounding = 4;
  toggle.hover_highlight = 4.0f;
  const char* label = app.reveal_credential ? "隐藏##reveal" : "显示##reveal";
  const ImVec2 toggle_size = button_size(label, toggle);
  // The toggle sits 6 points right of the box and is centred on the box's height.
  ImGui::SetCursorScreenPos(ImVec2(box_rect.Max.x + 6, origin.y + centred_offset(box_rect.GetHeight(), toggle_size.y)));
  if (button(label, toggle, p, app.dark)) app.reveal_credential = !app.reveal_credential;
  // The row as one item.
  ImGui::SetCursorScreenPos(origin);
  // One dummy over both box and toggle makes the row take the space of a single item.
  ImGui::Dummy(ImVec2(box_rect.GetWidth() + 6 + toggle_size.x, std::max(box_rect.GetHeight(), toggle_size.y)));
}

// A subscription shows only login tips and no credential. Manual OAuth shows the credential row
// and its tips. The key channels show the row, and only AnthropicKey adds tips.
void credential_card(ManageApp& app, const Profile& profile, const Palette& p) {
  FrameScope scope(card(app.dark, 0));
  switch (profile.auth_channel) {
    case AuthChannel::AnthropicSubscription:
      title("使用方式", p);
      space(8);
      tips({"  ·点击「使用」后运行 claude login 命令，通过浏览器登录", "  ·/status 显示 Auth: Subscription(Pro/Max)",
            "  ·切换到其他配置前必须先 /logout"},
           p);
      break;
    case AuthChannel::AnthropicManualOAuth:
      title("OAuth Token", p);
      space(8);
      credential_row(app, profile, p);
      space(8);
      tips({"  ·切换配置后需重启 ClaudeCode 生效", "  ·/status 显示 Auth: Token"}, p);
      break;
    case AuthChannel::AnthropicKey:
    case AuthChannel::Minimax:
    case AuthChannel::Glm:
    case AuthChannel::Custom:
      title("API 密钥", p);
      space(8);
      credential_row(app, profile, p);
      if (profile.auth_channel == AuthChannel::AnthropicKey) {
        space(8);
        tips({"  ·API Key 计费独立于 Pro/Max 订阅计划", "  ·切换配置后需重启 ClaudeCode 生效",
              "  ·/status 显示 Auth: API Key"},
             p);
      }
      break;
  }
}

// The disabled test button's hover text.
std::string_view test_unavailable_reason(const Profile& profile, bool testing) {
  // Checked in order: a login channel first, then a running test; any other disabled case gets the
  // last text.
  if (is_login_channel(profile.auth_channel)) return "订阅模式无需测试";
  if (testing) return "正在测试中...";
  return "请先填写 API 密钥";
}

void action_row(ManageApp& app, const Profile& profile, const Palette& p) {
  Frame frame;
  frame.inner = Margin::symmetric(12, 8);
  frame.rounding = 6;
  frame.fill = p.panel_bg;
  frame.content_width = CARD_CONTENT_WIDTH;
  FrameScope scope(frame);
  const ImVec2 origin = ImGui::GetCursorScreenPos();

  // The test being run is tracked by profile id, so only this profile's button shows the running
  // state.
  const bool testing = app.testing_id == profile.id;
  const bool enabled = profile_supports_test(profile) && !testing;
  // Accent when the button works. Tertiary when disabled for any reason other than a running test
  // or a login channel. Plain text in those two cases.
  ImU32 test_color = p.text;
  if (enabled) test_color = p.accent;
  else if (!testing && !is_login_channel(profile.auth_channel)) test_color = p.text_tertiary;
  ButtonLook test_look = frameless_look(ACTION_TEXT_SIZE, test_color);
  test_look.rounding = 6;
  test_look.min_size = ImVec2(0, 26);
  if (enabled) test_look.hover_highlight = 6.0f;
  const char* test_label = testing ? "测试中...##detail_test" : "测试连接##detail_test";

  // The profile already in effect gets a greyed use button, and its click is discarded at the
  // button call below.
  const bool in_effect = app.active_id_cache == profile.id;
  ButtonLook use_look;
  use_look.text_size = ACTION_TEXT_SIZE;
  use_look.min_size = ImVec2(0, 26);
  use_look.pressed_outline = !in_effect;
  if (in_effect) {
    use_look.fill = app.dark ? rgb(0x3A3A3C) : rgb(0xF2F2F7);
    use_look.stroke = Stroke{1, app.dark ? rgb(0x48484A) : rgb(0xC6C6C8)};
    use_look.text_color = app.dark ? rgb(0x636366) : rgb(0x8E8E93);
  } else {
    use_look.fill = p.accent;
    use_look.stroke = Stroke{};
    use_look.text_color = WHITE;
    use_look.hover_highlight = 6.0f;
  }
  ButtonLook edit_look;
  edit_look.text_size = ACTION_TEXT_SIZE;
  edit_look.min_size = ImVec2(0, 26);
  edit_look.hover_highlight = 6.0f;

  const ImVec2 test_size = button_size(test_label, test_look);
  const ImVec2 use_size = button_size("使用##detail_use", use_look);
  const ImVec2 edit_size = button_size("编辑##detail_edit", edit_look);
  const float row_height = std::max({test_size.y, use_size.y, edit_size.y});

  // Each button is placed with a vertical offset that centres it on the tallest of the three.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + centred_offset(row_height, test_size.y)));
  ImGui::BeginDisabled(!enabled);
  const bool test_clicked = button(test_label, test_look, p, app.dark);
  ImGui::EndDisabled();
  // AllowWhenDisabled is needed because a disabled item otherwise never reports hover, and the
  // tooltip explains why it is disabled.
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    begin_tooltip(app.dark);
    text(test_unavailable_reason(profile, testing), 13, p.text);
    ImGui::EndTooltip();
  }

  // Use and then edit are placed from the card's right edge with an 8-point gap, while test stays
  // at the left.
  RightToLeft right(origin.x + CARD_CONTENT_WIDTH, 8);
  ImGui::SetCursorScreenPos(ImVec2(right.place(use_size.x), origin.y + centred_offset(row_height, use_size.y)));
  const bool use_clicked = button("使用##detail_use", use_look, p, app.dark) && !in_effect;
  ImGui::SetCursorScreenPos(ImVec2(right.place(edit_size.x), origin.y + centred_offset(row_height, edit_size.y)));
  const bool edit_clicked = button("编辑##detail_edit", edit_look, p, app.dark);

  ImGui::SetCursorScreenPos(origin);
  // Reserves the whole row as one item before the frame closes.
  ImGui::Dummy(ImVec2(CARD_CONTENT_WIDTH, row_height));
  scope.end();

  // The actions run after the row's frame is closed, so their state changes take effect from the
  // next frame's drawing.
  if (test_clicked && enabled) start_detail_test(app, profile);
  if (use_clicked) use_profile(app, profile.id);
  if (edit_clicked) open_edit_profile_form(app, profile.id);
}

void empty_state(const Palette& p) {
  space(100);
  constexpr std::string_view hint = "选择一个配置查看详情";
  ImGui::SetCursorPosX(centred_offset(DETAIL_VIEW_WIDTH, text_size(hint, 13).x));
  text(hint, 13, p.text_tertiary);
}

}  // namespace

// Does nothing without a selection. The id is copied so the lambdas hold their own. The name used
// by the call falls back to the id if the window's configuration no longer has the profile.
void set_selected_default_model(ManageApp& app, std::optional<std::string> model) {
  if (!app.selected_id) return;
  const std::string id = *app.selected_id;
  const Profile* selected = find_profile(app.config.profiles, id);
  const std::string name = selected != nullptr ? selected->name : id;
  // Applied to the configuration handed in; returns false, changing nothing, when the profile is
  // no longer in it.
  const auto edit = [&](LoadedConfig& c) {
    Profile* target = find_profile(c.profiles, id);
    if (target == nullptr) return false;
    target->default_model = model;
    return true;
  };
  // Claude Code's settings follow for the profile recorded as active, also when the save failed:
  // the copy holds the new model then, as the settings do.
  put_in_effect_from_window(
      app, edit,
      ProfileEffect{
          .profile = [&](const LoadedConfig& c) { return c.active == id ? find_profile(c.profiles, id) : nullptr; },
          .write = write_claude_settings,
          .write_failed =
              [](const Error& e) {
                log::error(T::manage_detail, "同步 Claude 配置失败: {}", e.message());
                return true;
              },
          .save_failed = [](const Error& e) { log::error(T::manage_detail, "保存配置失败: {}", e.message()); },
          .after_save = true,
          .name = name,
      });
}

// Assigning test_rx replaces the receiver of any test already running.
void start_detail_test(ManageApp& app, const Profile& profile) {
  log::info(T::manage_detail, "启动异步测试: {}", profile.name);
  app.testing_id = profile.id;
  app.test_rx = app.services.spawn_profile_test(profile);
}

// A fixed-size child with scrolling disabled, so content taller than height is clipped rather than
// scrolled.
void detail_view(ManageApp& app, float height) {
  const Palette p = palette(app.dark);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("detail_view", ImVec2(DETAIL_VIEW_WIDTH, height), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  const Profile* selected = app.selected_id ? find_profile(app.config.profiles, *app.selected_id) : nullptr;
  if (selected == nullptr) {
    empty_state(p);
  } else {
    // The cards below draw from this copy, not from the entry in app.config.
    const Profile copy = *selected;
    basic_card(copy, p, app.dark);
    space(8);
    if (auto chip = default_model_card(copy, p, app.dark)) {
      // The empty chip value becomes nullopt, clearing the profile's default model.
      set_selected_default_model(app, chip->empty() ? std::nullopt : std::optional<std::string>(std::move(*chip)));
    }
    space(8);
    credential_card(app, copy, p);
    space(8);
    action_row(app, copy, p);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

}  // namespace vesk::ui
