// Parts of the window that are laid out by their own modules once those are written: until then
// each is the smallest stand-in that keeps the window's layout and flow (an empty column, a
// dialog that draws nothing, an operation that does nothing).
#include <imgui.h>

#include "ui/clipboard.h"
#include "ui/manage/content.h"
#include "ui/manage/detail.h"
#include "ui/manage/dialogs.h"
#include "ui/manage/form.h"
#include "ui/manage/list.h"
#include "ui/manage/mod.h"
#include "ui/manage/switching.h"
#include "ui/window_update.h"

namespace vesk::ui {

void edit_form_ui(ManageApp& /*app*/) {}

bool import_from_clipboard(ManageApp& /*app*/) { return false; }
bool export_selected_profile(ManageApp& /*app*/) { return false; }

}  // namespace vesk::ui
