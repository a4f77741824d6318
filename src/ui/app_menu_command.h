// The one-byte commands the application menu and the About panel send to the event loop's
// handler, and the sending end they send them through. The handler makes the channel when the
// loop resumes; until then the slot is empty and a command goes nowhere.
#pragma once

#include <cstdint>
#include <optional>

#include "core/channel.h"

namespace vesk {

// A one-byte message of the application menu and the About panel.
enum class AppMenuCommand : std::uint8_t { OpenPreferences = 0, CheckUpdate = 1 };

// The sending end the application menu's actions use (main thread).
[[nodiscard]] std::optional<Sender<AppMenuCommand>>& app_menu_sender();

}  // namespace vesk
