// The add/edit form shown in the edit sheet: the operations that open and close it, its layout
// (edit_form_ui), and what it does with its contents in the window: the field checks, the save
// and the form's own connection test. Its values and what they describe are in edit_form.h.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "ui/manage/edit_form.h"

namespace vesk::ui {

struct ManageApp;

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
// (by "保存" or Enter in a text field) and cancelling act in the same frame. `room` is the
// height the form may take: rows that need more scroll in their area (a child window named
// "edit_form_body"), above the buttons and the notice.
void edit_form_ui(ManageApp& app, float room);

// ---------------- field errors ----------------

[[nodiscard]] bool has_field_error(const ManageApp& app, std::string_view key);
void clear_field_error(ManageApp& app, std::string_view key);
// Inserts or replaces the message of a key.
void set_field_error(ManageApp& app, std::string_view key, std::string message);

// ---------------- save and test ----------------

// Checks the fields (their messages go to field_errors), turns the form into a profile, stores it
// in the window's configuration and saves it. The error texts: "请检查表单填写" after a failed
// check, "保存失败: {error}" after a failed save. On success the profile is selected, the sheet
// is marked closed and "已保存" is shown with its "使用" action.
//
// The form test's outcome goes into the saved profile only when the profile's fingerprint is the
// one that was tested: values changed after the test save without an outcome.
Result<void> validate_and_save_form(ManageApp& app);

// Starts a test of the form's unsaved contents ("无法测试" when no provider is chosen).
void start_form_test(ManageApp& app);
// Draws "测试连接" / "测试中..." at the cursor and starts a test on click.
void form_test_button(ManageApp& app);

}  // namespace vesk::ui
