#include "ui/manage/form.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "core/providers.h"
#include "core/text.h"
#include "ui/manage/buttons.h"
#include "ui/manage/edit_form.h"
#include "ui/manage/frames.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/secrets.h"
#include "ui/manage/text.h"
#include "ui/manage/theme.h"
#include "ui/manage/ui_context.h"

namespace vesk::ui {

// ---------------- opening ----------------

void open_new_profile_form(ManageApp& app) {
  app.form = EditForm{};
  app.sheet_open = true;
}

void open_edit_profile_form(ManageApp& app, std::string_view id) {
  const Profile* p = find_profile(app.config.profiles, id);
  if (p == nullptr) return;
  EditForm f;
  f.name = p->name;
  f.credential = p->credential;
  f.base_url = p->base_url.value_or("");
  f.default_model = p->default_model.value_or("");
  f.sonnet_model = p->sonnet_model.value_or("");
  f.opus_model = p->opus_model.value_or("");
  f.haiku_model = p->haiku_model.value_or("");
  f.editing_id = p->id;
  f.show_secret = false;
  f.auth_method = AUTH_SUBSCRIPTION;
  f.minimax_region = REGION_MAINLAND;
  switch (p->auth_channel) {
    case AuthChannel::AnthropicKey:
      f.provider = PROVIDER_ANTHROPIC;
      f.auth_method = AUTH_API_KEY;
      break;
    case AuthChannel::AnthropicSubscription: f.provider = PROVIDER_ANTHROPIC; break;
    case AuthChannel::AnthropicManualOAuth:
      f.provider = PROVIDER_ANTHROPIC;
      f.auth_method = AUTH_OAUTH_TOKEN;
      break;
    case AuthChannel::Minimax:
      f.provider = PROVIDER_MINIMAX;
      if (p->base_url && p->base_url->find(MINIMAX_INTL_DOMAIN) != std::string::npos) {
        f.minimax_region = REGION_INTERNATIONAL;
      }
      break;
    case AuthChannel::Glm: f.provider = PROVIDER_GLM; break;
    case AuthChannel::Custom: f.provider = PROVIDER_OTHER; break;
  }
  app.form = std::move(f);
  app.sheet_open = true;
}

void close_edit_sheet(ManageApp& app) {
  app.sheet_open = false;
  app.form_notice.visible = false;
  app.form_notice.shown_at.reset();
  app.field_errors.clear();
  app.form_test_status = FormTestStatus::None;
  // A form test still running belongs to this sheet: its report will show, but the next form
  // neither waits for it nor takes its outcome.
  app.form_testing = false;
  app.form_tested_hash.reset();
  ++app.sheet_closes;
}

// ---------------- layout ----------------

namespace {

constexpr float LABEL_MIN_WIDTH = 70;
constexpr float GRID_SPACING_X = 14;
constexpr float GRID_SPACING_Y = 10;
constexpr float ROW_MIN_HEIGHT = 30;
constexpr float LABEL_TEXT = 12;
constexpr float FIELD_TEXT = 13;
// Inside a value cell: a field and its error row, or the lines of an instruction block.
constexpr float CELL_SPACING_Y = 4;
constexpr float LINE_SPACING_Y = 3;

constexpr const char* BASE_URL_HINT = "https://api.example.com/anthropic";

// One frame of the form: the palette, whether Enter was pressed, and what the widgets asked for.
struct FormFrame {
  ManageApp& app;
  Palette p;
  bool enter = false;
  bool submit = false;
  bool close = false;
};

bool enter_pressed(const KeyQueue& keys) {
  return keys.find(SDLK_RETURN) != nullptr || keys.find(SDLK_KP_ENTER) != nullptr;
}

void take_enter(FormFrame& f) {
  while (f.app.keys.take(SDLK_RETURN)) {
  }
  while (f.app.keys.take(SDLK_KP_ENTER)) {
  }
  f.enter = false;
}

void open_link(const ManageApp& app, std::string_view url) {
  if (app.services.open_url) app.services.open_url(url);
}

// The padding that makes a one-line frame of the font FORM_FIELD_HEIGHT high.
ImVec2 field_padding(const ImFont* font) { return ImVec2(8, std::max(0.0f, (FORM_FIELD_HEIGHT - font->FontSize) / 2)); }

// A one-line text field of the form's size. Losing the focus to Enter (or holding it while Enter
// is pressed) asks for the form's submission. Returns whether the text changed.
bool text_field(FormFrame& f, const char* id, const char* hint, std::string& value, float width) {
  note_text(value, FIELD_TEXT);
  note_text(hint, FIELD_TEXT);
  ImFont* font = font_for(FIELD_TEXT);
  ImGui::PushFont(font);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, field_padding(font));
  ImGui::SetNextItemWidth(width);
  const bool changed = ImGui::InputTextWithHint(id, hint, &value);
  if (f.enter && (ImGui::IsItemDeactivated() || ImGui::IsItemActive())) {
    f.submit = true;
    if (ImGui::IsItemActive()) ImGui::ClearActiveID();
  }
  ImGui::PopStyleVar();
  ImGui::PopFont();
  return changed;
}

// The greyed field that shows a masked secret.
void masked_field(const char* id, const std::string& secret, float width) {
  std::string shown = mask_secret(secret);
  note_text(shown, FIELD_TEXT);
  ImFont* font = font_for(FIELD_TEXT);
  ImGui::PushFont(font);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, field_padding(font));
  ImGui::SetNextItemWidth(width);
  ImGui::BeginDisabled();
  ImGui::InputText(id, &shown, ImGuiInputTextFlags_ReadOnly);
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopFont();
}

void error_row(FormFrame& f, std::string_view key) {
  const auto it = f.app.field_errors.find(std::string(key));
  if (it == f.app.field_errors.end()) return;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 4);
  text("!", TEXT_SMALL, f.p.error);
  ImGui::SameLine(0, 4);
  text(it->second, TEXT_SMALL, f.p.error);
}

// Two links at text size 12 separated by "|".
void link_row(FormFrame& f, const char* first, std::string_view first_url, const char* second,
              std::string_view second_url) {
  ImGui::PushID(first);
  if (link(first, LABEL_TEXT, f.p.accent)) open_link(f.app, first_url);
  ImGui::SameLine(0, 6);
  text("|", LABEL_TEXT, f.p.text_tertiary);
  ImGui::SameLine(0, 6);
  if (link(second, LABEL_TEXT, f.p.accent)) open_link(f.app, second_url);
  ImGui::PopID();
}

void instruction_lines(FormFrame& f, std::initializer_list<const char*> lines) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, LINE_SPACING_Y));
  for (const char* line : lines) text(line, LABEL_TEXT, f.p.text_secondary);
  ImGui::PopStyleVar();
}

// Vertical space of `height` between the last item and the next one (in place of the spacing).
void gap(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + height); }

void restart_note(FormFrame& f) { text("切换配置后需重启 ClaudeCode 生效", TEXT_SMALL, f.p.text_tertiary); }

// ---------------- the cells ----------------

void name_cell(FormFrame& f) {
  if (text_field(f, "##name", "请输入自定义名称", f.app.form.name, FORM_FIELD_WIDTH)) {
    clear_field_error(f.app, FIELD_NAME);
  }
  error_row(f, FIELD_NAME);
}

void provider_cell(FormFrame& f) {
  EditForm& form = f.app.form;
  const std::optional<std::size_t> before = form.provider;
  const char* preview = form.provider ? PROVIDERS[*form.provider].label : "请选择供应商";
  note_text("请选择供应商", FIELD_TEXT);
  for (const ProviderRow& row : PROVIDERS) note_text(row.label, FIELD_TEXT);

  ImFont* font = font_for(FIELD_TEXT);
  ImGui::PushFont(font);
  const ImVec2 padding = field_padding(font);
  // ImGui's list takes its side margin from the box's padding and the rest from the window
  // padding; the box's own text is drawn below, at the fields' inset.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(MENU_MARGIN, padding.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MENU_MARGIN, MENU_MARGIN));
  ImGui::SetNextItemWidth(FORM_FIELD_WIDTH);
  const ImGuiID combo_id = ImGui::GetID("##auth_channel_combo");
  // While its list is shown the combo box takes the open state's look. Its outline is drawn over
  // the frame afterwards, on the sheet's own draw list: the list window that BeginCombo begins
  // must keep the style's border.
  const bool list_shown = ImGui::IsPopupOpen(ImHashStr("##ComboPopup", 0, combo_id), ImGuiPopupFlags_None);
  const OpenLook look = open_look(f.app.dark);
  ImDrawList* sheet_drawing = ImGui::GetWindowDrawList();
  const ImVec2 frame_min = ImGui::GetCursorScreenPos();
  const ImVec2 frame_max(frame_min.x + ImGui::CalcItemWidth(), frame_min.y + ImGui::GetFrameHeight());
  const ImU32 preview_colour = !form.provider ? f.p.text_tertiary : list_shown ? look.text : f.p.text;
  int pushed = 0;
  if (list_shown) {
    for (const ImGuiCol slot : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_Button, ImGuiCol_ButtonHovered}) {
      ImGui::PushStyleColor(slot, look.fill);
      ++pushed;
    }
  }
  const bool open = ImGui::BeginCombo("##auth_channel_combo", nullptr);
  ImGui::PopStyleColor(pushed);
  ImGui::PopStyleVar(2);
  // Left of the arrow, which is as wide as the box is high.
  const ImVec4 preview_clip(frame_min.x, frame_min.y, frame_max.x - (frame_max.y - frame_min.y), frame_max.y);
  sheet_drawing->AddText(font, font->FontSize, ImVec2(frame_min.x + padding.x, frame_min.y + padding.y), preview_colour,
                         preview, nullptr, 0, &preview_clip);
  if (list_shown) {
    sheet_drawing->AddRect(frame_min, frame_max, look.stroke.color, ImGui::GetStyle().FrameRounding, 0,
                           look.stroke.width);
  }
  // While the combo box has the keyboard, Enter is its own: nothing later in the frame sees it.
  const bool focused = open || GImGui->NavId == combo_id;
  const bool enter = f.enter && focused;
  if (focused && f.enter) take_enter(f);
  if (open) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 4));
    for (std::size_t i = 0; i < PROVIDERS.size(); ++i) {
      const bool current = form.provider == i;
      ImGui::PushStyleColor(ImGuiCol_Text, current ? WHITE : f.p.text);
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(PROVIDERS[i].label, current)) choose_provider(form, i);
      ImGui::PopID();
      ImGui::PopStyleColor();
      if (current) ImGui::SetItemDefaultFocus();
    }
    if (enter) {
      if (form.provider) choose_provider(form, *form.provider);
      ImGui::CloseCurrentPopup();
    }
    ImGui::PopStyleVar();
    ImGui::EndCombo();
  }
  ImGui::PopFont();
  if (form.provider != before) clear_field_error(f.app, FIELD_CHANNEL);
  error_row(f, FIELD_CHANNEL);
}

constexpr float RADIO_PADDING = 3;

float radio_height() { return font_for(FIELD_TEXT)->FontSize + 2 * RADIO_PADDING; }

void radio_row(unsigned& value, std::initializer_list<std::pair<const char*, unsigned>> options, float spacing) {
  ImGui::PushFont(font_for(FIELD_TEXT));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(RADIO_PADDING, RADIO_PADDING));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(5, 4));
  bool first = true;
  for (const auto& [label, option] : options) {
    note_text(label, FIELD_TEXT);
    if (!first) ImGui::SameLine(0, spacing);
    first = false;
    if (ImGui::RadioButton(label, value == option)) value = option;
  }
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
}

void credential_cell(FormFrame& f, bool token) {
  EditForm& form = f.app.form;
  const float top = ImGui::GetCursorScreenPos().y;
  if (form.show_secret) {
    const char* hint = token ? "请输入 OAuth Token" : "请输入 API Key";
    if (text_field(f, "##credential", hint, form.credential, FORM_CREDENTIAL_WIDTH)) {
      clear_field_error(f.app, FIELD_CREDENTIAL);
    }
  } else {
    masked_field("##credential_masked", form.credential, FORM_CREDENTIAL_WIDTH);
  }
  ImGui::SameLine(0, 6);
  const char* label = form.show_secret ? "隐藏##secret_toggle" : "显示##secret_toggle";
  ButtonLook look = frameless_look(TEXT_SMALL, f.p.accent);
  look.hover_highlight = 4.0f;
  const ImVec2 size = button_size(label, look);
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + centred_offset(FORM_FIELD_HEIGHT, size.y)));
  if (button(label, look, f.p, f.app.dark)) form.show_secret = !form.show_secret;
  // What follows starts below the field, wherever the centred toggle ended.
  ImGui::SetCursorScreenPos(
      ImVec2(ImGui::GetCursorScreenPos().x, top + FORM_FIELD_HEIGHT + ImGui::GetStyle().ItemSpacing.y));
  error_row(f, FIELD_CREDENTIAL);
}

void base_url_cell(FormFrame& f) {
  if (text_field(f, "##base_url", BASE_URL_HINT, f.app.form.base_url, FORM_FIELD_WIDTH)) {
    clear_field_error(f.app, FIELD_BASE_URL);
  }
  error_row(f, FIELD_BASE_URL);
}

void provider_links_cell(FormFrame& f) {
  if (f.app.form.provider == PROVIDER_GLM) {
    link_row(f, "获取 API Key", GLM_API_KEY_URL, "了解 Coding Plan", GLM_CODING_PLAN_URL);
  } else {
    link_row(f, "获取 API Key", MINIMAX_API_KEY_URL, "了解 Coding Plan", MINIMAX_CODING_PLAN_URL);
  }
}

void token_help_cell(FormFrame& f) {
  instruction_lines(f, {"获取 OAuth Token:", "  1. 如已登录订阅模式，ClaudeCode 执行 /logout 并退出",
                        "  2. 终端运行 claude setup-token", "  3. 网页授权后复制终端显示的 OAuth token"});
  gap(6);
  restart_note(f);
}

void subscription_help_cell(FormFrame& f) {
  instruction_lines(
      f, {"登录方式:", "  1. 保存配置后，点击「使用」", "  2. 在终端运行 claude login 命令", "  3. 通过浏览器登录"});
  gap(6);
  restart_note(f);
  gap(6);
  link_row(f, "如何登录?", CLAUDE_LOGIN_HELP_URL, "订阅 Claude", CLAUDE_PRICING_URL);
}

void api_key_notes_cell(FormFrame& f) {
  instruction_lines(f, {"  - API Key 计费独立于 Pro/Max 订阅计划", "  - /status 显示 Auth: API Key",
                        "  - 切换配置后需重启 ClaudeCode 生效"});
  gap(6);
  restart_note(f);
  gap(6);
  link_row(f, "获取 API Key", ANTHROPIC_API_KEYS_URL, "了解 Pricing", CLAUDE_PRICING_URL);
}

void models_toggle_cell(FormFrame& f) {
  const char* label = f.app.models_expanded ? "- 模型别名（高级）##models" : "+ 模型别名（高级）##models";
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 6));
  if (button(label, frameless_look(LABEL_TEXT, f.p.text_secondary), f.p, f.app.dark)) {
    f.app.models_expanded = !f.app.models_expanded;
  }
  ImGui::PopStyleVar();
}

// The literals behind the shared model names end in NUL, so their data() is a C string.
struct ModelHints {
  std::string_view sonnet;
  std::string_view opus;
  std::string_view haiku;
};

ModelHints model_hints(std::size_t provider) {
  switch (provider) {
    case PROVIDER_GLM: return {GLM_DEFAULT_MODEL, GLM_DEFAULT_MODEL, GLM_DEFAULT_HAIKU_MODEL};
    case PROVIDER_MINIMAX: return {MINIMAX_DEFAULT_MODEL, MINIMAX_DEFAULT_MODEL, MINIMAX_DEFAULT_MODEL};
    case PROVIDER_ANTHROPIC:
      return {"claude-sonnet-4-5-20250929", "claude-opus-4-5-20251101", "claude-haiku-4-5-20251001"};
    default: return {"可选", "可选", "可选"};
  }
}

// ---------------- the grid ----------------

struct GridRow {
  const char* label;  // "" for an empty label cell
  std::function<void()> value;
  // Height of the value's first line (a field, a row of radio buttons), centred like the label
  // in the row's first ROW_MIN_HEIGHT; 0: the value starts at the row's top.
  float first_line = 0;
};

// Two columns: labels right-aligned and centred in their row, values top-down from the left. A
// value whose first line is a widget is centred with its label, so that a field and its label
// share a middle line, and an error row under a field leaves the label beside the field.
float lay_out_grid(FormFrame& f, const std::vector<GridRow>& rows) {
  float label_width = LABEL_MIN_WIDTH;
  for (const GridRow& row : rows) label_width = std::max(label_width, text_size(row.label, LABEL_TEXT).x);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float value_x = origin.x + label_width + GRID_SPACING_X;
  float y = origin.y;
  ImGui::PushID("edit_form_grid");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, CELL_SPACING_Y));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const GridRow& row = rows[i];
    const float inset = row.first_line > 0 ? centred_offset(ROW_MIN_HEIGHT, row.first_line) : 0;
    ImGui::SetCursorScreenPos(ImVec2(value_x, y + inset));
    ImGui::BeginGroup();
    row.value();
    ImGui::EndGroup();
    const float height = std::max(ROW_MIN_HEIGHT, inset + ImGui::GetItemRectSize().y);
    const ImVec2 label = text_size(row.label, LABEL_TEXT);
    const float band = row.first_line > 0 ? ROW_MIN_HEIGHT : height;
    ImGui::SetCursorScreenPos(ImVec2(value_x - GRID_SPACING_X - label.x, y + centred_offset(band, label.y)));
    text(row.label, LABEL_TEXT, f.p.text_secondary);
    y += height + (i + 1 < rows.size() ? GRID_SPACING_Y : 0);
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, y - origin.y));
  return y - origin.y;
}

std::vector<GridRow> form_rows(FormFrame& f) {
  const EditForm& form = f.app.form;
  const std::optional<std::size_t> provider = form.provider;
  const unsigned method = form.auth_method;
  const bool anthropic = provider == PROVIDER_ANTHROPIC;
  std::vector<GridRow> rows;
  rows.push_back({"名称:", [&] { name_cell(f); }, FORM_FIELD_HEIGHT});
  rows.push_back({"供应商:", [&] { provider_cell(f); }, FORM_FIELD_HEIGHT});
  if (provider == PROVIDER_GLM || provider == PROVIDER_MINIMAX) {
    rows.push_back({"", [&] { provider_links_cell(f); }, text_size("|", LABEL_TEXT).y});
  }
  if (anthropic) {
    rows.push_back(
        {"认证方式:",
         [&] {
           radio_row(
               f.app.form.auth_method,
               {{"订阅(Pro/Max)", AUTH_SUBSCRIPTION}, {"订阅(OAuth)", AUTH_OAUTH_TOKEN}, {"API Key", AUTH_API_KEY}},
               12);
         },
         radio_height()});
  }
  if (provider == PROVIDER_MINIMAX) {
    rows.push_back(
        {"版本:",
         [&] {
           radio_row(f.app.form.minimax_region, {{"国内版", REGION_MAINLAND}, {"国际版", REGION_INTERNATIONAL}}, 16);
         },
         radio_height()});
  }
  if (anthropic && method == AUTH_OAUTH_TOKEN) {
    rows.push_back({"Token:", [&] { credential_cell(f, true); }, FORM_FIELD_HEIGHT});
    rows.push_back({"", [&] { token_help_cell(f); }});
  }
  if (anthropic && method == AUTH_SUBSCRIPTION) rows.push_back({"", [&] { subscription_help_cell(f); }});
  if (!anthropic || method == AUTH_API_KEY) {
    rows.push_back({"API 密钥:", [&] { credential_cell(f, false); }, FORM_FIELD_HEIGHT});
  }
  if (anthropic && method == AUTH_API_KEY) rows.push_back({"", [&] { api_key_notes_cell(f); }});
  if (provider == PROVIDER_OTHER) rows.push_back({"Base URL:", [&] { base_url_cell(f); }, FORM_FIELD_HEIGHT});
  if (provider) {
    rows.push_back({"", [&] { models_toggle_cell(f); }});
    if (f.app.models_expanded) {
      const ModelHints hints = model_hints(*provider);
      rows.push_back({"Sonnet:",
                      [&f, hints] {
                        text_field(f, "##sonnet_model", hints.sonnet.data(), f.app.form.sonnet_model, FORM_FIELD_WIDTH);
                      },
                      FORM_FIELD_HEIGHT});
      rows.push_back(
          {"Opus:",
           [&f, hints] { text_field(f, "##opus_model", hints.opus.data(), f.app.form.opus_model, FORM_FIELD_WIDTH); },
           FORM_FIELD_HEIGHT});
      rows.push_back({"Haiku:",
                      [&f, hints] {
                        text_field(f, "##haiku_model", hints.haiku.data(), f.app.form.haiku_model, FORM_FIELD_WIDTH);
                      },
                      FORM_FIELD_HEIGHT});
    }
  }
  return rows;
}

// ---------------- buttons and notice ----------------

void button_row(FormFrame& f, bool& save_clicked) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float right = origin.x + ImGui::GetContentRegionAvail().x;
  form_test_button(f.app);

  ButtonLook save;
  save.text_size = TEXT_BUTTON;
  save.text_color = WHITE;
  save.fill = f.p.accent;
  save.min_size = ImVec2(0, FORM_FIELD_HEIGHT);
  save.hover_highlight = 6.0f;
  ButtonLook cancel;
  cancel.text_size = TEXT_BUTTON;
  cancel.min_size = ImVec2(0, FORM_FIELD_HEIGHT);
  cancel.hover_highlight = 6.0f;

  RightToLeft row(right, 8);
  const ImVec2 save_size = button_size("保存##form_save", save);
  ImGui::SetCursorScreenPos(ImVec2(row.place(save_size.x), origin.y));
  if (button("保存##form_save", save, f.p, f.app.dark)) save_clicked = true;
  const ImVec2 cancel_size = button_size("取消##form_cancel", cancel);
  ImGui::SetCursorScreenPos(ImVec2(row.place(cancel_size.x), origin.y));
  if (button("取消##form_cancel", cancel, f.p, f.app.dark)) f.close = true;
}

bool notice_expired(const ManageApp& app) {
  const FormNotice& n = app.form_notice;
  if (!n.shown_at) return false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(app.clock.now() - *n.shown_at);
  return elapsed.count() >= FORM_NOTICE_SECONDS;
}

// A notice whose whole seconds are up goes before the frame lays it out.
void drop_expired_notice(ManageApp& app) {
  FormNotice& n = app.form_notice;
  if (!n.visible || !notice_expired(app)) return;
  n.visible = false;
  n.shown_at.reset();
}

void notice(FormFrame& f) {
  FormNotice& n = f.app.form_notice;
  if (!n.visible) return;
  // It goes by itself once its whole seconds are up.
  if (n.shown_at) redraw_at_expiry(*n.shown_at + std::chrono::seconds(FORM_NOTICE_SECONDS) - f.app.clock.now());
  gap(8);
  Frame frame;
  frame.inner = Margin{12, 12, 8, 8};
  frame.rounding = 6;
  frame.fill = n.success ? scale_premultiplied(f.p.success, 0.15f) : rgba(255, 159, 10, 38);
  const float width = ImGui::GetContentRegionAvail().x - frame.inner.left - frame.inner.right;
  frame.content_width = width;
  FrameScope scope(frame);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ButtonLook close = frameless_look(14, f.p.text_secondary);
  close.hover_highlight = 4.0f;
  const ImVec2 close_size = button_size("x##notice_close", close);
  const float wrap = std::max(1.0f, width - close_size.x - 8);
  const ImVec2 message = text_size(n.text, TEXT_BODY, wrap);
  const float height = std::max(message.y, close_size.y);
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + centred_offset(height, message.y)));
  text(n.text, TEXT_BODY, f.p.text, wrap);
  ImGui::SetCursorScreenPos(ImVec2(origin.x + width - close_size.x, origin.y + centred_offset(height, close_size.y)));
  ButtonLook look = close;
  look.rounding = 4;
  if (button("x##notice_close", look, f.p, f.app.dark)) {
    n.visible = false;
    n.shown_at.reset();
  }
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, height));
}

}  // namespace

void form_test_button(ManageApp& app) {
  const Palette p = palette(app.dark);
  const EditForm& form = app.form;
  const bool needs_no_test = form_method_needs_no_test(form);
  const bool has_credential = text::has_non_whitespace(form.credential);
  const bool enabled = !needs_no_test && has_credential && !app.form_testing;
  ImU32 color = p.text;
  if (enabled) color = p.accent;
  else if (!needs_no_test && !app.form_testing && !has_credential) color = p.text_tertiary;

  ButtonLook look = frameless_look(TEXT_BUTTON, color);
  if (enabled) look.hover_highlight = 6.0f;
  look.rounding = 6;
  look.min_size = ImVec2(0, FORM_FIELD_HEIGHT);
  const char* label = app.form_testing ? "测试中...##form_test" : "测试连接##form_test";
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = button(label, look, p, app.dark);
  if (!enabled) ImGui::EndDisabled();

  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    const char* tip = needs_no_test ? "订阅模式无需测试" : app.form_testing ? "正在测试中..." : nullptr;
    if (tip != nullptr) {
      begin_tooltip(app.dark);
      text(tip, TEXT_SMALL, p.text);
      ImGui::EndTooltip();
    }
  }
  if (clicked && enabled) start_form_test(app);
}

void edit_form_ui(ManageApp& app, float room) {
  FormFrame f{app, palette(app.dark)};
  f.enter = enter_pressed(app.keys);
  drop_expired_notice(app);

  // The rows stand in an area as high as they are, or as the room below the buttons and the
  // notice leaves, and scroll within it: the buttons and the notice stay in view. How high the
  // rows and what follows them are is known once they are laid out, so the area takes the
  // heights of the frame before (the sheet, sized to its content, also follows a frame later).
  ImGuiStorage& kept = *ImGui::GetStateStorage();
  const ImGuiID rows_key = ImGui::GetID("rows_height");
  const ImGuiID below_key = ImGui::GetID("below_rows_height");
  const float rows_before = kept.GetFloat(rows_key, 0);
  const float body_room = std::max(ROW_MIN_HEIGHT, room - kept.GetFloat(below_key, 0));
  const float body = rows_before > 0 ? std::min(rows_before, body_room) : body_room;
  // BeginChild takes whole points: rounded up, rows that fit show no scroll bar. Flattened for
  // the keyboard, so that Tab in the sheet around the area reaches the fields in it.
  ImGui::BeginChild("edit_form_body", ImVec2(0, std::ceil(body)), false, ImGuiWindowFlags_NavFlattened);
  kept.SetFloat(rows_key, lay_out_grid(f, form_rows(f)));
  ImGui::EndChild();
  const float below_top = ImGui::GetItemRectMax().y;
  gap(14);

  std::optional<Result<void>> result;
  if (f.submit) result = validate_and_save_form(app);

  bool save_clicked = false;
  button_row(f, save_clicked);
  if (save_clicked && !result) result = validate_and_save_form(app);

  if (result) {
    if (*result) {
      f.close = true;
    } else {
      app.form_notice.text = result->error().message();
      app.form_notice.success = false;
      app.form_notice.visible = true;
      app.form_notice.shown_at = app.clock.now();
    }
  }

  notice(f);
  kept.SetFloat(below_key, ImGui::GetCurrentWindow()->DC.CursorMaxPos.y - below_top);
  if (f.close) close_edit_sheet(app);
}

}  // namespace vesk::ui
