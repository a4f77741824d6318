// The delete and welcome dialogs, drawn above the content, the sheet and the banners, and the
// import of detected settings they and the import banner offer.
#pragma once

namespace vesk::ui {

struct ManageApp;

// Not built yet: each draws nothing.
void show_delete_dialog(ManageApp& app);
void show_welcome_dialog(ManageApp& app);
// Imports `pending_migration` as a profile. Not built yet: does nothing.
void import_detected_config(ManageApp& app);

}  // namespace vesk::ui
