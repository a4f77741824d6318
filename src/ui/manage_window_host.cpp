#include "ui/manage_window_host.h"

namespace vesk {

// Until the management window exists, opening it fails and is logged by the caller.
class ManageWindow {};

Result<ManageWindowPtr> create_manage_window(platform::EventLoop&, const LoadedConfig&, bool) {
  return fail("配置窗口尚不可用");
}
Result<void> activate_manage_window(ManageWindow&) { return {}; }
platform::WindowId manage_window_id(const ManageWindow&) { return 0; }
ManageWindowOutcome manage_window_event(ManageWindow&, platform::EventLoop&, const platform::WindowEvent&) {
  return ManageWindowOutcome::Continue;
}
void refresh_manage_window_active_id(ManageWindow&, const std::vector<Profile>&) {}
void destroy_manage_window(ManageWindowPtr) {}
void ManageWindowDeleter::operator()(ManageWindow* window) const { delete window; }

}  // namespace vesk
