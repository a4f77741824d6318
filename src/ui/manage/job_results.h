// What the management window takes from its background jobs and tests in each frame: the update
// check, the detection of settings, the leftover models, the test of a profile and the form's
// test, each answer logged and turned into the window's state, banners or a report.
#pragma once

namespace vesk::ui {

struct ManageApp;

// The step of the per-frame update after the settings file's change (notice_settings_change):
// at most one message of each receiver, in the fixed order update check, detection, leftover
// models, test, form test.
void apply_background_results(ManageApp& app);

// Whether a background job or test has answered (or, where the frame takes that too, ended
// without answering): the next frame would take it.
[[nodiscard]] bool background_result_waiting(const ManageApp& app);

}  // namespace vesk::ui
