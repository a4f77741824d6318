// What the shell needs of the management window: create it, route its events, refresh its cache
// of the profile in effect, bring it to the front and destroy it.
#pragma once

#include <memory>
#include <vector>

#include "core/error.h"
#include "core/profile.h"
#include "platform/display.h"
#include "platform/event_loop.h"

namespace vesk {

class ManageWindow;
struct ManageWindowDeleter {
  void operator()(ManageWindow* window) const;
};
using ManageWindowPtr = std::unique_ptr<ManageWindow, ManageWindowDeleter>;

enum class ManageWindowOutcome { Continue, CloseRequested };

[[nodiscard]] Result<ManageWindowPtr> create_manage_window(platform::EventLoop& loop,
                                                                         const LoadedConfig& config, bool first_run);
[[nodiscard]] Result<void> activate_manage_window(ManageWindow& window);
[[nodiscard]] platform::WindowId manage_window_id(const ManageWindow& window);
ManageWindowOutcome manage_window_event(ManageWindow& window, platform::EventLoop& loop,
                                        const platform::WindowEvent& event);
void refresh_manage_window_active_id(ManageWindow& window, const std::vector<Profile>& profiles);
// Deletes the painter's GL objects, then the window and its contexts.
void destroy_manage_window(ManageWindowPtr window);

}  // namespace vesk
