// The system's appearance as the windows of the program ask for it: dark or light, from the
// application object's appearance name.
#pragma once

namespace vesk::ui {

// True on the main thread when the desktop's appearance name contains "Dark"; false elsewhere.
[[nodiscard]] bool is_dark_mode();

}  // namespace vesk::ui
