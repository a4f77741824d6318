// The selected profile of the management window and what the list, the detail view and the
// keyboard do with it: moving the selection, reordering the list (with its save) and asking to
// delete the selected profile.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/profile.h"

namespace vesk::ui {

struct ManageApp;

// The profile the selection names; none when nothing or a missing profile is selected.
[[nodiscard]] const Profile* selected_profile(const ManageApp& app);
// Its place in the list.
[[nodiscard]] std::optional<std::size_t> selected_index(const ManageApp& app);

// Selection moves over the list, wrapping at both ends; with nothing (or a missing profile)
// selected, previous selects the last and next the second (the first when it is alone).
void select_previous(ManageApp& app);
void select_next(ManageApp& app);
// Moves the selected profile one place and saves when the order changed (a failed save is
// logged and the new order kept).
void move_selected(ManageApp& app, bool up);
// Moves the profile one place; saves when the order changed.
void move_profile_and_save(ManageApp& app, const std::string& id, bool up);
// A profile may be deleted while it is in the list, is not the profile recorded as active, and
// at least one other profile remains.
[[nodiscard]] bool can_delete_profile(const LoadedConfig& config, std::string_view id);
// Opens the delete dialog on the selected profile when it may be deleted.
void request_delete_selected(ManageApp& app);
[[nodiscard]] bool can_delete_selected(const ManageApp& app);

}  // namespace vesk::ui
