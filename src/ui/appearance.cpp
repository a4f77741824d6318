/*
 * Reports dark mode by searching the appearance name for "Dark", on the main thread only.
 */
#include "ui/appearance.h"

#include <string>

#include "platform/application.h"
#include "platform/main_thread.h"

namespace vesk::ui {

bool is_dark_mode() {
  if (!platform::is_main_thread()) return false;
  return platform::Application::shared().effective_appearance_name().find("Dark") != std::string::npos;
}

}  // namespace vesk::ui
