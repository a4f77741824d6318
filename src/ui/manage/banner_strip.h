// The strip of banners near the top of the management window, above the content and the edit
// sheet, newest on top: their drawing, their colours and what their buttons do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/manage/banners.h"

namespace vesk::ui {

struct ManageApp;
struct Palette;

// ---------------- the buttons, without drawing ----------------

// An action button of a banner. Returns the action id a target-less banner hands back to the
// content; removes the banner whenever the action matches its target.
std::optional<std::string> run_banner_action(ManageApp& app, const Banner& banner, const BannerAction& action);

// ---------------- drawing ----------------

// Draws the banners above the content (removing expired ones first) and returns the action id
// of a target-less action clicked in this frame, the last one clicked winning. A timed banner
// drawn asks for the frame in which its fade begins, and for every frame while it fades, with or
// without the window's keyboard focus.
std::optional<std::string> show_banners(ManageApp& app, const Palette& palette);

// Colours of a kind in a theme.
struct BannerColors {
  std::uint32_t fill;
  std::uint32_t border;
  std::uint32_t text;
};
[[nodiscard]] BannerColors banner_colors(BannerKind kind, bool dark);
[[nodiscard]] std::string_view banner_icon(BannerKind kind);

}  // namespace vesk::ui
