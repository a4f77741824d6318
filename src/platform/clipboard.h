// The desktop's clipboard through SDL: whether it can be used (the video subsystem is up), its
// text (none when it holds none or cannot be read) and a write of one text (false when refused).
// Main thread only.
#pragma once

#include <optional>
#include <string>

namespace vesk::platform {

[[nodiscard]] bool clipboard_available();
[[nodiscard]] std::optional<std::string> read_clipboard();
[[nodiscard]] bool write_clipboard(const std::string& text);

}  // namespace vesk::platform
