#include "webview/win32/monitor_layout.hpp"

#include <shellapi.h>

#include <algorithm>

namespace vantrel::webview::win32 {

namespace {

// The start-up information's flag that makes its standard-output member the launch's monitor.
constexpr DWORD STARTUP_MONITOR_FLAG = 0x400;

LONG width(const RECT& rect) {
    return rect.right - rect.left;
}
LONG height(const RECT& rect) {
    return rect.bottom - rect.top;
}

bool covers_primary(POINT size, const RECT& primary_monitor) {
    return size.x >= width(primary_monitor) && size.y >= height(primary_monitor);
}

HMONITOR valid_monitor(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    return monitor && ::GetMonitorInfoW(monitor, &info) ? monitor : nullptr;
}

}  // namespace

RECT maximized_target(const RECT& monitor, const RECT& work_area, AutoHideEdges auto_hide) {
    RECT target = work_area;
    // Only where the taskbar does not already take its own strip of the monitor.
    if (auto_hide.left && target.left == monitor.left) ++target.left;
    if (auto_hide.top && target.top == monitor.top) ++target.top;
    if (auto_hide.right && target.right == monitor.right) --target.right;
    if (auto_hide.bottom && target.bottom == monitor.bottom) --target.bottom;
    return target;
}

MaximizedAnswer maximized_answer(const RECT& primary_monitor, const RECT& monitor, const RECT& target) {
    MaximizedAnswer answer;
    answer.position = {target.left - monitor.left, target.top - monitor.top};
    const POINT wanted{width(target), height(target)};
    if (!covers_primary(wanted, primary_monitor)) {
        // Smaller than the primary monitor: taken as it is.
        answer.size = wanted;
        return answer;
    }
    // Said relative to the primary monitor, so that the system's growth lands on the target.
    const POINT relative{wanted.x - (width(monitor) - width(primary_monitor)),
                         wanted.y - (height(monitor) - height(primary_monitor))};
    if (covers_primary(relative, primary_monitor)) {
        answer.size = relative;
        return answer;
    }
    // Neither form survives (a monitor larger than the primary one, with a taskbar on it): the
    // target itself grows past the monitor, and the tracking cap brings it back.
    answer.size = wanted;
    answer.limit_tracking_size = true;
    answer.tracking_size = wanted;
    return answer;
}

AutoHideEdges auto_hide_taskbar_edges(const RECT& monitor) {
    auto on_edge = [&monitor](UINT edge) {
        APPBARDATA bar{};
        bar.cbSize = sizeof bar;
        bar.uEdge = edge;
        bar.rc = monitor;
        return ::SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &bar) != 0;
    };
    return AutoHideEdges{on_edge(ABE_LEFT), on_edge(ABE_TOP), on_edge(ABE_RIGHT), on_edge(ABE_BOTTOM)};
}

HMONITOR launch_monitor() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    if ((startup.dwFlags & STARTUP_MONITOR_FLAG) && !(startup.dwFlags & STARTF_USESTDHANDLES))
        if (HMONITOR named = valid_monitor(reinterpret_cast<HMONITOR>(startup.hStdOutput))) return named;
    if (HWND foreground = ::GetForegroundWindow())
        if (HMONITOR monitor = ::MonitorFromWindow(foreground, MONITOR_DEFAULTTONULL)) return monitor;
    POINT cursor{};
    ::GetCursorPos(&cursor);
    return ::MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
}

}  // namespace vantrel::webview::win32
