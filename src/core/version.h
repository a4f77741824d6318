// The program's own version: the one place it is written. The start-up log line, the About
// panel, the update dialogs and the update check all read it from here.
#pragma once

namespace vesk {

inline constexpr const char* CURRENT_VERSION = "0.3.16";

}  // namespace vesk
