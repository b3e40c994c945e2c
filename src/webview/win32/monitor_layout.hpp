// Where a frameless window goes on the user's monitors: the rectangle it fills when maximized,
// answered in WM_GETMINMAXINFO's terms, and the monitor a new main window opens on.
//
// The maximized size is answered relative to the primary monitor: the system takes an answer at
// least as large as the primary monitor as meaning "the whole monitor" and grows (or shrinks) it
// by the difference between the primary monitor and the monitor the window maximizes on; a
// smaller answer is taken as it is. In both cases the result is capped at the maximum tracking
// size. The rules are kept as pure functions of the monitors' rectangles so that they can be
// checked for any arrangement of monitors.
#pragma once

#include <windows.h>

namespace vantrel::webview::win32 {

// The edges of a monitor along which an auto-hide taskbar waits to be revealed.
struct AutoHideEdges {
    bool left = false, top = false, right = false, bottom = false;
};

// What WM_GETMINMAXINFO answers for a maximized frameless window. The position is relative to
// the monitor's top-left corner.
struct MaximizedAnswer {
    POINT position{};
    POINT size{};
    // Set when the size alone cannot say it: the cap that brings the system's result back.
    bool limit_tracking_size = false;
    POINT tracking_size{};
};

// The rectangle a maximized frameless window should fill on `monitor`: its work area, less one
// pixel along each edge where an auto-hide taskbar waits (so the pointer can still reach it).
RECT maximized_target(const RECT& monitor, const RECT& work_area, AutoHideEdges auto_hide);

// The answer that makes the system maximize the window onto exactly `target` on `monitor`.
MaximizedAnswer maximized_answer(const RECT& primary_monitor, const RECT& monitor, const RECT& target);

// The auto-hide taskbars along the edges of the monitor with that rectangle.
AutoHideEdges auto_hide_taskbar_edges(const RECT& monitor);

// The monitor this launch belongs to: the one the launching program named in the start-up
// information (the shell passes one when a shortcut is started), else the one of the
// foreground window (the launcher the user just used), else the one under the pointer.
HMONITOR launch_monitor();

}  // namespace vantrel::webview::win32
