// What the desktop shows of a window, asked of the display server itself: on X11 the window
// manager's properties and the X server's map state; on Wayland the compositor's scene graph
// (weston-debug) and its screenshots (weston-screenshooter), both open under run-in-session.
#pragma once

#include "webview/webview.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

// True when the test runs in the Wayland session of run-in-session.
bool on_wayland();

struct Placement {
    int x = 0, y = 0, width = 0, height = 0;  // on the screen, as the display server has it
};

// Shown on the screen: mapped (X11), or drawn in one of the compositor's layers (Wayland).
bool is_shown(webview::Window& window);
bool is_maximized(webview::Window& window);
// Asked to be minimized and taken off the screen for it (X11: _NET_WM_STATE_HIDDEN; Wayland:
// still mapped by the application, no longer drawn by the compositor).
bool is_minimized(webview::Window& window);
std::optional<Placement> placement_of(webview::Window& window);

// X11: a 32-bit property of the window as the list of its values; nothing when it is not set.
std::optional<std::vector<unsigned long>> x11_property32(webview::Window& window, const char* name,
                                                         unsigned long type);

// One pixel (red, green, blue) of the whole screen as the compositor last drew it (Wayland).
std::optional<std::array<int, 3>> screen_pixel(int x, int y);

}  // namespace vantrel::test
