// The add/edit form shown in the edit sheet: its state, the provider table, the operations that
// open it, its layout (edit_form_ui), and what it does with its contents: the field checks, the
// profile it turns into, the save and the form's own connection test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::size_t PROVIDER_GLM = 0;
inline constexpr std::size_t PROVIDER_MINIMAX = 1;
inline constexpr std::size_t PROVIDER_ANTHROPIC = 2;
inline constexpr std::size_t PROVIDER_OTHER = 3;

// Anthropic login methods (auth_method) and MiniMax regions (minimax_region).
inline constexpr unsigned AUTH_SUBSCRIPTION = 0;
inline constexpr unsigned AUTH_API_KEY = 1;
inline constexpr unsigned AUTH_OAUTH_TOKEN = 2;
inline constexpr unsigned REGION_MAINLAND = 0;
inline constexpr unsigned REGION_INTERNATIONAL = 1;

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
  unsigned auth_method = AUTH_API_KEY;
  unsigned minimax_region = REGION_MAINLAND;
  bool show_secret = true;

  bool operator==(const EditForm&) const = default;
};

// ---------------- opening ----------------

// A new, empty form and the sheet opened.
void open_new_profile_form(ManageApp& app);
// The form filled from the first profile with the id and the sheet opened; nothing when no
// profile has it.
void open_edit_profile_form(ManageApp& app, std::string_view id);
// Closes the sheet: hides the form notice, clears the field errors and the form's test status
// (a form test still running keeps its report to itself); the form's values stay.
void close_edit_sheet(ManageApp& app);

// ---------------- layout ----------------

inline constexpr float FORM_FIELD_WIDTH = 340;
inline constexpr float FORM_CREDENTIAL_WIDTH = 286;
inline constexpr float FORM_FIELD_HEIGHT = 26;
// How long the form's notice stays, in whole seconds.
inline constexpr int FORM_NOTICE_SECONDS = 8;

// Lays out the form inside the sheet's window, once per frame while the sheet is open: the grid
// of rows for the provider and method, the notice, the test, save and cancel buttons. Saving
// (by "保存" or Enter in a text field) and cancelling act in the same frame.
void edit_form_ui(ManageApp& app);

// The provider combo box's choice of an entry: the region and login method reset when the
// provider changes to MiniMax or Anthropic, a blank name or a provider label follows the label.
void choose_provider(EditForm& form, std::size_t provider);

// ---------------- field errors ----------------

// The keys of field_errors.
inline constexpr std::string_view FIELD_NAME = "name";
inline constexpr std::string_view FIELD_CHANNEL = "channel";
inline constexpr std::string_view FIELD_CREDENTIAL = "credential";
inline constexpr std::string_view FIELD_BASE_URL = "base_url";

[[nodiscard]] bool has_field_error(const ManageApp& app, std::string_view key);
void clear_field_error(ManageApp& app, std::string_view key);
// Inserts or replaces the message of a key.
void set_field_error(ManageApp& app, std::string_view key, std::string message);

// ---------------- what the form holds ----------------

// The channel the form saves: by provider and, for Anthropic, by login method. No provider
// counts as GLM.
[[nodiscard]] AuthChannel form_channel(const EditForm& form);
// The base URL the form saves (for_test false) or tests with (for_test true): the provider's
// endpoint, none for Anthropic, the typed one for "其他" (for a test only when it is not blank).
[[nodiscard]] std::optional<std::string> form_base_url(const EditForm& form, bool for_test);
// The id of a new profile: the name in lower case with each space as "-", "_" and the Unix time
// in seconds (0 before 1970); "-2", "-3", ... appended while the id is taken.
[[nodiscard]] std::string new_profile_id(std::string_view name, std::int64_t unix_seconds,
                                         const std::vector<Profile>& taken);
// The profile the form describes, without a test outcome: name and credential as typed, the
// model fields that are not empty.
[[nodiscard]] Profile form_profile(const EditForm& form, std::string id);
// The profile a form test runs on: id "temp_test", the name or "测试配置" when it is blank.
[[nodiscard]] Profile form_test_profile(const EditForm& form);

// ---------------- save and test ----------------

// Checks the fields (their messages go to field_errors), turns the form into a profile, stores it
// in the window's configuration and saves it. The error texts: "请检查表单填写" after a failed
// check, "保存失败: {error}" after a failed save. On success the profile is selected, the sheet
// is marked closed and "已保存" is shown with its "使用" action.
//
// The form test's outcome goes into the saved profile only when the profile's fingerprint is the
// one that was tested: values changed after the test save without an outcome.
std::expected<void, std::string> validate_and_save_form(ManageApp& app);

// Anthropic with the subscription or the OAuth-token method has nothing to test.
[[nodiscard]] bool form_method_needs_no_test(const EditForm& form);
// Starts a test of the form's unsaved contents ("无法测试" when no provider is chosen).
void start_form_test(ManageApp& app);
// Draws "测试连接" / "测试中..." at the cursor and starts a test on click.
void form_test_button(ManageApp& app);

}  // namespace vesk::ui
