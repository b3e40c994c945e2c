// The native windows without an engine: frame, sizes at the window's DPI, show states, close
// veto, opacity and the taskbar badge, read back from the window system.
#include "win32_window/window_test_app.hpp"

#include "webview/win32/frame_window.hpp"
#include "webview/win32/icons.hpp"
#include "windows/badge_image.hpp"
#include "windows/navigation.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>
#include <vector>

namespace vantrel {
namespace {

using test::spin_until;
using webview::win32::FrameWindow;

struct RecordingListener final : FrameWindow::Listener {
    bool allow_close = false;
    int close_requests = 0;
    int activations = 0;
    int destroyed_count = 0;
    bool close_requested() override {
        ++close_requests;
        return allow_close;
    }
    void activated() override { ++activations; }
    void keyboard_focus_arrived() override {}
    void layout_changed() override {}
    void visibility_changed(bool) override {}
    void destroyed() override { ++destroyed_count; }
};

int scaled(HWND window, int logical) {
    return ::MulDiv(logical, static_cast<int>(::GetDpiForWindow(window)), 96);
}

FrameWindow::Settings main_window_like() {
    FrameWindow::Settings settings;
    settings.title = L"Vantrel Beta";
    settings.size = {1440, 900};
    settings.minimum_size = webview::Size{480, 480};
    settings.background = {10, 14, 25, 255};
    settings.decorated = false;
    return settings;
}

class FrameWindowTest : public ::testing::Test {
protected:
    std::unique_ptr<FrameWindow> make(const FrameWindow::Settings& settings) {
        auto frame = FrameWindow::create(settings, listener);
        if (!frame) throw std::runtime_error(frame.error().message);
        return std::move(*frame);
    }
    RecordingListener listener;
};

TEST_F(FrameWindowTest, TheMainWindowIsAFramelessPopupWithASizingFrame) {
    auto frame = make(main_window_like());
    HWND window = frame->handle();
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_EQ(style & WS_CAPTION, 0u);
    // No frame is drawn: the whole window is client area, 1440 × 900 logical pixels.
    RECT outer{}, client{};
    ::GetWindowRect(window, &outer);
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, outer.right - outer.left);
    EXPECT_EQ(client.bottom, outer.bottom - outer.top);
    EXPECT_EQ(client.right, scaled(window, 1440));
    EXPECT_EQ(client.bottom, scaled(window, 900));
    wchar_t title[64]{};
    ::GetWindowTextW(window, title, 64);
    EXPECT_STREQ(title, L"Vantrel Beta");
}

TEST_F(FrameWindowTest, TheMinimumSizeIsKeptInLogicalPixels) {
    auto frame = make(main_window_like());
    HWND window = frame->handle();
    MINMAXINFO limits{};
    ::SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, scaled(window, 480));
    EXPECT_EQ(limits.ptMinTrackSize.y, scaled(window, 480));
    ::SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT outer{};
    ::GetWindowRect(window, &outer);
    EXPECT_GE(outer.right - outer.left, scaled(window, 480));
    EXPECT_GE(outer.bottom - outer.top, scaled(window, 480));
}

TEST_F(FrameWindowTest, ShownMaximizedItKeepsItsRestoredSize) {
    auto frame = make(main_window_like());
    HWND window = frame->handle();
    frame->show(true);
    spin_until([&] { return ::IsWindowVisible(window) != FALSE; });
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ASSERT_TRUE(::GetWindowPlacement(window, &placement));
    EXPECT_EQ(placement.rcNormalPosition.right - placement.rcNormalPosition.left, scaled(window, 1440));
    EXPECT_EQ(placement.rcNormalPosition.bottom - placement.rcNormalPosition.top, scaled(window, 900));
    // It covers its monitor's work area (a window manager may make that full-screen instead).
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT outer{};
    ::GetWindowRect(window, &outer);
    EXPECT_LE(outer.left, monitor.rcWork.left);
    EXPECT_LE(outer.top, monitor.rcWork.top);
    EXPECT_GE(outer.right, monitor.rcWork.right);
    EXPECT_GE(outer.bottom, monitor.rcWork.bottom);
}

TEST_F(FrameWindowTest, APageWindowHasAFrameAndOpensWhereThePageAsked) {
    FrameWindow::Settings settings;
    settings.title = L"Vantrel";
    settings.size = {1200, 820};
    settings.background = {10, 14, 25, 255};
    settings.decorated = true;
    settings.position = webview::Point{100, 80};
    auto frame = make(settings);
    HWND window = frame->handle();
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
    RECT outer{}, client{};
    ::GetWindowRect(window, &outer);
    ::GetClientRect(window, &client);
    EXPECT_EQ(outer.left, 100);
    EXPECT_EQ(outer.top, 80);
    EXPECT_EQ(client.right, scaled(window, 1200));
    EXPECT_EQ(client.bottom, scaled(window, 820));
}

TEST_F(FrameWindowTest, HidesShowsMinimizesAndRestores) {
    auto frame = make(main_window_like());
    HWND window = frame->handle();
    frame->show();
    EXPECT_TRUE(::IsWindowVisible(window));
    frame->hide();
    EXPECT_FALSE(::IsWindowVisible(window));
    // Maximized while hidden: it stays hidden, and comes back maximized.
    frame->maximize();
    EXPECT_FALSE(::IsWindowVisible(window));
    frame->show();
    EXPECT_TRUE(::IsWindowVisible(window));
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ::GetWindowPlacement(window, &placement);
    EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
    frame->unmaximize();
    EXPECT_FALSE(frame->is_maximized());
    frame->minimize();
    EXPECT_TRUE(frame->is_minimized());
    frame->unminimize();
    EXPECT_FALSE(frame->is_minimized());
    EXPECT_TRUE(::IsWindowVisible(window));
}

TEST_F(FrameWindowTest, ACloseIsAskedAndCanBeRefused) {
    auto frame = make(main_window_like());
    HWND window = frame->handle();
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(listener.close_requests, 1);
    EXPECT_TRUE(::IsWindow(window));
    listener.allow_close = true;
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(listener.destroyed_count, 1);
    EXPECT_EQ(frame->handle(), nullptr);
    EXPECT_FALSE(frame->set_opacity(std::nullopt).has_value());  // gone: an error, no crash
}

TEST_F(FrameWindowTest, OpacityIsTheLayeredAlphaOfThePercentage) {
    auto frame = make(main_window_like());
    HWND window = frame->handle();
    frame->show();
    struct Case {
        std::uint64_t percent;
        std::optional<BYTE> alpha;  // empty: not layered at all
    };
    for (const Case& c : {Case{20, 51}, Case{50, 127}, Case{99, 252}, Case{100, std::nullopt}, Case{0, 51},
                          Case{5, 51}, Case{250, std::nullopt}}) {
        SCOPED_TRACE(c.percent);
        ASSERT_TRUE(frame->set_opacity(opacity_alpha(c.percent)).has_value());
        const auto extended = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
        if (!c.alpha) {
            EXPECT_EQ(extended & WS_EX_LAYERED, 0);
            continue;
        }
        ASSERT_NE(extended & WS_EX_LAYERED, 0);
        BYTE alpha = 0;
        DWORD flags = 0;
        ASSERT_TRUE(::GetLayeredWindowAttributes(window, nullptr, &alpha, &flags));
        EXPECT_EQ(alpha, *c.alpha);
        EXPECT_EQ(flags & LWA_ALPHA, static_cast<DWORD>(LWA_ALPHA));
    }
}

// The window procedure's paints on this thread while a test watches.
int paints_seen = 0;
HWND painted_window = nullptr;

LRESULT CALLBACK count_paints(int code, WPARAM wparam, LPARAM lparam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && message->hwnd == painted_window && message->message == WM_PAINT) ++paints_seen;
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST_F(FrameWindowTest, BackToFullOpacityItIsRepaintedAtOnce) {
    auto frame = make(main_window_like());
    frame->show();
    ASSERT_TRUE(frame->set_opacity(opacity_alpha(40)).has_value());
    spin_until([] { return false; }, std::chrono::milliseconds(200));
    painted_window = frame->handle();
    paints_seen = 0;
    HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, count_paints, nullptr, ::GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    // Within the call: the layered picture must not stay on the screen until something else paints.
    ASSERT_TRUE(frame->set_opacity(opacity_alpha(100)).has_value());
    const int during_call = paints_seen;
    ::UnhookWindowsHookEx(hook);
    EXPECT_GT(during_call, 0);
    EXPECT_EQ(::GetWindowLongPtrW(frame->handle(), GWL_EXSTYLE) & WS_EX_LAYERED, 0);
}

TEST_F(FrameWindowTest, TheTaskbarBadgeIsAnIconOfTheBadgeImage) {
    auto frame = make(main_window_like());
    frame->show();
    const webview::Image& badge = badge_image();
    ASSERT_TRUE(frame->set_overlay_icon(&badge).has_value());
    ASSERT_NE(frame->overlay_icon(), nullptr);
    auto pixels = webview::win32::icon_pixels(frame->overlay_icon());
    ASSERT_TRUE(pixels.has_value());
    EXPECT_EQ(pixels->width, badge.width);
    EXPECT_EQ(pixels->height, badge.height);
    EXPECT_TRUE(std::equal(pixels->rgba.begin(), pixels->rgba.end(), badge.rgba.begin(), badge.rgba.end()));
    ASSERT_TRUE(frame->set_overlay_icon(nullptr).has_value());
    EXPECT_EQ(frame->overlay_icon(), nullptr);
}

TEST_F(FrameWindowTest, AnIncompleteBadgeImageIsRefused) {
    auto frame = make(main_window_like());
    const std::uint8_t few[8]{};
    const webview::Image broken{32, 32, few};
    EXPECT_FALSE(frame->set_overlay_icon(&broken).has_value());
    EXPECT_EQ(frame->overlay_icon(), nullptr);
}

TEST_F(FrameWindowTest, TheEdgesOfARestoredFramelessWindowResizeIt) {
    auto frame = make(main_window_like());
    HWND window = frame->handle();
    frame->show();
    RECT outer{};
    ::GetWindowRect(window, &outer);
    auto hit = [&](LONG x, LONG y) {
        return ::SendMessageW(window, WM_NCHITTEST, 0,
                              MAKELPARAM(static_cast<short>(x), static_cast<short>(y)));
    };
    EXPECT_EQ(hit(outer.left + 1, outer.top + 200), HTLEFT);
    EXPECT_EQ(hit(outer.right - 1, outer.bottom - 1), HTBOTTOMRIGHT);
    EXPECT_EQ(hit(outer.left + 200, outer.top + 200), HTCLIENT);
    // The web view leaves that band to the frame.
    const RECT bounds = frame->web_view_bounds();
    EXPECT_EQ(bounds.left, scaled(window, 4));
    EXPECT_EQ(bounds.right, outer.right - outer.left - scaled(window, 4));
}

// What reaches the window's procedure on this thread while a test runs.
std::vector<std::pair<UINT, WPARAM>> seen_messages;
HWND watched_window = nullptr;

LRESULT CALLBACK watch_messages(int code, WPARAM wparam, LPARAM lparam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && message->hwnd == watched_window && message->message == WM_NCLBUTTONDOWN)
        seen_messages.emplace_back(message->message, message->wParam);
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

void press_primary_button(bool down) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    ::SendInput(1, &input, sizeof input);
}

TEST_F(FrameWindowTest, ADragHandsTheHeldPressToTheCaptionAndNeverALetGoOne) {
    auto frame = make(main_window_like());
    frame->show();
    watched_window = frame->handle();
    seen_messages.clear();
    HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, watch_messages, nullptr, ::GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);

    // Let go already: nothing moves (the window would otherwise stick to the pointer).
    ASSERT_TRUE(frame->start_drag().has_value());
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(seen_messages.empty());

    // Held: the caption's own move starts once the caller's event is over, and ends with the
    // release.
    RECT outer{};
    ::GetWindowRect(watched_window, &outer);
    ::SetCursorPos(outer.left + 200, outer.top + 20);
    press_primary_button(true);
    ASSERT_TRUE(frame->start_drag().has_value());
    EXPECT_TRUE(seen_messages.empty());
    std::thread release([] {
        ::Sleep(500);
        press_primary_button(false);
    });
    spin_until([] { return !seen_messages.empty(); }, std::chrono::seconds(5));
    release.join();
    ::UnhookWindowsHookEx(hook);
    press_primary_button(false);
    ASSERT_EQ(seen_messages.size(), 1u);
    EXPECT_EQ(seen_messages[0].second, static_cast<WPARAM>(HTCAPTION));
}

TEST_F(FrameWindowTest, FocusBringsItToTheForeground) {
    auto frame = make(main_window_like());
    RecordingListener other_listener;
    auto other = FrameWindow::create(main_window_like(), other_listener);
    ASSERT_TRUE(other.has_value());
    frame->show();
    (*other)->show();
    (*other)->focus();
    ASSERT_TRUE(
        spin_until([&] { return ::GetForegroundWindow() == (*other)->handle(); }, std::chrono::seconds(5)));
    listener.activations = 0;
    frame->focus();
    EXPECT_TRUE(spin_until([&] { return listener.activations > 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(::GetForegroundWindow(), frame->handle());
}

}  // namespace
}  // namespace vantrel
