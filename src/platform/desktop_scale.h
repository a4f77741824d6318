// The desktop's scale factor, the Linux way: how many pixels one point of the program's windows
// takes. A window is laid out in points and drawn at its scale, so that it is as large and as
// sharp as the desktop's other windows on a HiDPI screen.
#pragma once

#include <optional>
#include <string_view>

namespace vesk::platform {

// The scale on X11, from GDK_SCALE's value and the screen's X resources (the RESOURCE_MANAGER
// text, "name: value" lines): GDK_SCALE when it is a positive number, else Xft.dpi / 96 when that
// is above 1, else 1. Fractional factors are kept as they are; a value that is not a positive
// number counts as unset, and of two Xft.dpi lines the later one holds, as in the resource
// database.
[[nodiscard]] float x11_scale(std::optional<std::string_view> gdk_scale, std::optional<std::string_view> resources);

// By how much a window opened now multiplies its size in points to get SDL's window units: on
// X11, where those units are pixels, x11_scale of GDK_SCALE and of the X resources the server
// holds now (one round trip); elsewhere 1 (on Wayland SDL scales a high-density window itself,
// and its drawable's size over its size is the factor). Main thread, once video is up.
[[nodiscard]] float window_units_per_point();

}  // namespace vesk::platform
