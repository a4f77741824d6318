// The add/edit form shown in the edit sheet: its state, the provider table and the operations
// that open it. The form's layout, validation, save and test are drawn by edit_form_ui.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/profile.h"

namespace vesk::ui {

struct ManageApp;

struct ProviderRow {
  const char* label;
  AuthChannel channel;
};

// The provider combo box, in display order.
inline constexpr std::array<ProviderRow, 4> PROVIDERS{{
    {"智谱 GLM", AuthChannel::Glm},
    {"MiniMax", AuthChannel::Minimax},
    {"Anthropic", AuthChannel::AnthropicKey},
    {"其他", AuthChannel::Custom},
}};

struct EditForm {
  std::optional<std::size_t> provider;  // index into PROVIDERS
  std::string name;
  std::string credential;
  std::string base_url;
  std::string default_model;
  std::string sonnet_model;
  std::string opus_model;
  std::string haiku_model;
  std::optional<std::string> editing_id;
  unsigned auth_method = 1;     // 0 subscription, 1 API key, 2 OAuth token
  unsigned minimax_region = 0;  // 0 mainland, 1 international
  bool show_secret = true;

  bool operator==(const EditForm&) const = default;
};

// A new, empty form and the sheet opened.
void open_new_profile_form(ManageApp& app);
// The form filled from the first profile with the id and the sheet opened; nothing when no
// profile has it.
void open_edit_profile_form(ManageApp& app, std::string_view id);

// Lays out the form inside the sheet's window, once per frame while the sheet is open.
// Not built yet: the sheet shows no form.
void edit_form_ui(ManageApp& app);

}  // namespace vesk::ui
