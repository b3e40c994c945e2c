// Where a maximized frameless window lands, computed from monitor rectangles: the answer to
// WM_GETMINMAXINFO, put through the system's rule for answers given relative to the primary
// monitor, must fill exactly the work area of the monitor it maximizes on, less a pixel along an
// auto-hide taskbar's edge.
#include "webview/win32/monitor_layout.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>

namespace vantrel {
namespace {

using webview::win32::AutoHideEdges;
using webview::win32::maximized_answer;
using webview::win32::maximized_target;

std::string text(const RECT& rect) {
    return "(" + std::to_string(rect.left) + "," + std::to_string(rect.top) + ")-(" + std::to_string(rect.right) +
           "," + std::to_string(rect.bottom) + ")";
}

LONG width(const RECT& rect) {
    return rect.right - rect.left;
}
LONG height(const RECT& rect) {
    return rect.bottom - rect.top;
}

// What the system makes of an answer for a window maximizing on `monitor`, in screen
// coordinates: the position moves with the monitor; a size at least as large as the primary
// monitor (both ways) grows or shrinks by the difference between the two monitors, a smaller one
// is kept; the maximum tracking size caps the result.
RECT system_maximized_rect(const RECT& primary_monitor, const RECT& monitor, POINT position, POINT size,
                           POINT tracking_size) {
    POINT result = size;
    if (size.x >= width(primary_monitor) && size.y >= height(primary_monitor)) {
        result.x += width(monitor) - width(primary_monitor);
        result.y += height(monitor) - height(primary_monitor);
    }
    result.x = std::min(result.x, tracking_size.x);
    result.y = std::min(result.y, tracking_size.y);
    const LONG left = monitor.left + position.x;
    const LONG top = monitor.top + position.y;
    return RECT{left, top, left + result.x, top + result.y};
}

// The primary monitor: 1920 × 1080 with a 40-pixel taskbar along its bottom.
constexpr RECT PRIMARY{0, 0, 1920, 1080};
constexpr RECT PRIMARY_WORK{0, 0, 1920, 1040};
// A larger monitor to its right: 2560 × 1440.
constexpr RECT LARGE{1920, 0, 4480, 1440};
// A smaller one to its left, placed lower.
constexpr RECT SMALL{-1280, 200, 0, 1224};

TEST(MaximizedFramelessWindow, FillsTheWorkAreaOfTheMonitorItMaximizesOn) {
    struct Case {
        const char* name;
        RECT monitor;
        RECT work_area;
        AutoHideEdges auto_hide;
        RECT expected;
    };
    const Case cases[] = {
        {"primary, taskbar at the bottom", PRIMARY, PRIMARY_WORK, {}, PRIMARY_WORK},
        {"larger secondary, taskbar at the bottom", LARGE, {1920, 0, 4480, 1400}, {}, {1920, 0, 4480, 1400}},
        {"larger secondary, taskbar on the left", LARGE, {1982, 0, 4480, 1440}, {}, {1982, 0, 4480, 1440}},
        {"larger secondary without a taskbar", LARGE, LARGE, {}, LARGE},
        {"larger secondary, auto-hide taskbar at the bottom", LARGE, LARGE, {.bottom = true},
         {1920, 0, 4480, 1439}},
        {"larger secondary, auto-hide taskbar at the top", LARGE, LARGE, {.top = true}, {1920, 1, 4480, 1440}},
        {"primary, auto-hide taskbar on the left", PRIMARY, PRIMARY, {.left = true}, {1, 0, 1920, 1080}},
        {"primary, auto-hide taskbar on the right", PRIMARY, PRIMARY, {.right = true}, {0, 0, 1919, 1080}},
        {"smaller secondary, taskbar at the bottom", SMALL, {-1280, 200, 0, 1184}, {}, {-1280, 200, 0, 1184}},
        {"smaller secondary without a taskbar", SMALL, SMALL, {}, SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RECT target = maximized_target(c.monitor, c.work_area, c.auto_hide);
        EXPECT_TRUE(::EqualRect(&target, &c.expected)) << text(target);
        const auto answer = maximized_answer(PRIMARY, c.monitor, target);
        const POINT tracking = answer.limit_tracking_size ? answer.tracking_size : POINT{LONG_MAX, LONG_MAX};
        const RECT landed = system_maximized_rect(PRIMARY, c.monitor, answer.position, answer.size, tracking);
        EXPECT_TRUE(::EqualRect(&landed, &c.expected)) << text(landed);
    }
}

// The model of the system above keeps to the documented rule: the plain work area of a larger
// monitor, as an answer, comes out too large (what spilled onto the next monitor).
TEST(MaximizedFramelessWindow, TheSystemGrowsOnlyAnswersThatCoverThePrimaryMonitor) {
    const POINT unlimited{LONG_MAX, LONG_MAX};
    struct Case {
        POINT size, tracking;
        RECT expected;
    };
    const Case cases[] = {
        {{2560, 1400}, unlimited, {1920, 0, 1920 + 3200, 1760}},  // grown by 640 × 360
        {{1900, 1400}, unlimited, {1920, 0, 1920 + 1900, 1400}},  // narrower than the primary: kept
        {{2560, 1400}, {2560, 1400}, {1920, 0, 4480, 1400}},      // grown, then capped
    };
    for (const Case& c : cases) {
        const RECT landed = system_maximized_rect(PRIMARY, LARGE, {0, 0}, c.size, c.tracking);
        EXPECT_TRUE(::EqualRect(&landed, &c.expected)) << text(landed);
    }
}

}  // namespace
}  // namespace vantrel
