#include "webview/win32/frame_window.hpp"

#include "webview/win32/icons.hpp"
#include "webview/win32/monitor_layout.hpp"

#include <windowsx.h>

#include <algorithm>

namespace vantrel::webview::win32 {

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"VantrelWindow";
constexpr UINT DEFAULT_DPI = USER_DEFAULT_SCREEN_DPI;
// Posted to the window itself: the move starts outside the engine's callback that asked for it.
constexpr UINT START_DRAG_MESSAGE = WM_APP + 1;
// The band along the edges of a frameless window that resizes it, in logical pixels.
constexpr int FRAMELESS_RESIZE_BORDER = 4;

constexpr DWORD FRAMELESS_STYLE = WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD DECORATED_STYLE = WS_OVERLAPPEDWINDOW;

Error last_error(const char* what) {
    const DWORD code = ::GetLastError();
    return Error{std::string(what) + " failed (error " + std::to_string(code) + ")"};
}

RECT work_area_of(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info)) {
        RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
        return screen;
    }
    return info.rcWork;
}

std::optional<RECT> primary_monitor_rect() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info)) return std::nullopt;
    return info.rcMonitor;
}

// Explorer's word that the window's taskbar button exists (again): only then does the taskbar
// take an overlay for it.
UINT taskbar_button_created_message() {
    static const UINT message = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

}  // namespace

bool FrameWindow::register_class() {
    static const bool registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = &FrameWindow::window_procedure;
        window_class.hInstance = this_module();
        window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // The executable's icon; the class keeps it for the life of the process.
        window_class.hIcon = load_application_icon(::GetSystemMetrics(SM_CXICON)).release();
        window_class.hIconSm = load_application_icon(::GetSystemMetrics(SM_CXSMICON)).release();
        window_class.lpszClassName = WINDOW_CLASS;
        return ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

FrameWindow::FrameWindow(const Settings& settings, Listener& listener)
    : listener_(listener),
      decorated_(settings.decorated),
      minimum_size_(settings.minimum_size.value_or(Size{})),
      background_(::CreateSolidBrush(
          RGB(settings.background.red, settings.background.green, settings.background.blue))) {}

Result<std::unique_ptr<FrameWindow>> FrameWindow::create(const Settings& settings, Listener& listener) {
    if (!register_class()) return std::unexpected(last_error("RegisterClassExW"));
    std::unique_ptr<FrameWindow> frame(new FrameWindow(settings, listener));
    const DWORD style = (settings.decorated ? DECORATED_STYLE : FRAMELESS_STYLE) | WS_CLIPCHILDREN;
    // Created at the default DPI, then sized for the DPI of the monitor it landed on.
    HWND window =
        ::CreateWindowExW(0, WINDOW_CLASS, settings.title.c_str(), style,
                          settings.position ? settings.position->x : CW_USEDEFAULT,
                          settings.position ? settings.position->y : CW_USEDEFAULT, settings.size.width,
                          settings.size.height, nullptr, nullptr, this_module(), frame.get());
    if (!window) return std::unexpected(last_error("CreateWindowExW"));

    RECT outer{0, 0, frame->scaled(settings.size.width), frame->scaled(settings.size.height)};
    if (settings.decorated) ::AdjustWindowRectExForDpi(&outer, style, FALSE, 0, frame->dpi());
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT placed{};
    ::GetWindowRect(window, &placed);
    int x = placed.left, y = placed.top;
    if (!settings.position && !settings.decorated) {
        // A popup gets no place of the system's: it opens centred on the monitor of its launch.
        const RECT work = work_area_of(launch_monitor());
        x = work.left + std::max(0L, (work.right - work.left - width) / 2);
        y = work.top + std::max(0L, (work.bottom - work.top - height) / 2);
    }
    ::SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    return frame;
}

FrameWindow::~FrameWindow() {
    if (window_) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(std::exchange(window_, nullptr));
    }
}

LRESULT CALLBACK FrameWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        // The first message: from here on the window reports to its frame object.
        auto* created = static_cast<FrameWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        created->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* frame = reinterpret_cast<FrameWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!frame) return ::DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        frame->window_ = nullptr;
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    return frame->handle_message(message, wparam, lparam);
}

LRESULT FrameWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_NCCALCSIZE:
            // Without a frame the whole window is client area, in both forms of the question.
            if (!decorated_) {
                if (wparam == TRUE) fit_maximized_client(*reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam));
                return 0;
            }
            break;
        case WM_NCHITTEST:
            if (!decorated_) return hit_test(lparam);
            break;
        case WM_GETMINMAXINFO:
            apply_minimum_size(*reinterpret_cast<MINMAXINFO*>(lparam));
            return 0;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ERASEBKGND: {
            RECT client{};
            ::GetClientRect(window_, &client);
            ::FillRect(reinterpret_cast<HDC>(wparam), &client, background_.get());
            return 1;
        }
        case WM_SIZE:
        case WM_MOVE:
            listener_.layout_changed();
            break;
        case WM_SHOWWINDOW:
            listener_.visibility_changed(wparam != FALSE);
            break;
        case WM_ACTIVATE:
            if (LOWORD(wparam) != WA_INACTIVE) listener_.activated();
            break;
        case WM_SETFOCUS:
            listener_.keyboard_focus_arrived();
            return 0;
        case WM_CLOSE:
            if (listener_.close_requested()) ::DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            listener_.destroyed();
            return 0;
        case START_DRAG_MESSAGE: {
            // A press already let go (a quick click, a double click) would leave the window
            // stuck to the pointer until the next click: only a press still held moves it.
            const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
            if ((::GetAsyncKeyState(primary) & 0x8000) == 0) return 0;
            POINT cursor{};
            ::GetCursorPos(&cursor);
            // The press that started this belongs to the web view, which holds the mouse.
            ::ReleaseCapture();
            ::SendMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
            return 0;
        }
        default:
            if (message == taskbar_button_created_message() && message != 0) {
                // A new button (the window was shown again, or Explorer restarted) has no overlay.
                taskbar_button_ready_ = true;
                (void)apply_overlay();
                return 0;
            }
            break;
    }
    return ::DefWindowProcW(window_, message, wparam, lparam);
}

void FrameWindow::fit_maximized_client(NCCALCSIZE_PARAMS& params) const {
    if (!::IsZoomed(window_)) return;
    // A maximized window with a sizing frame reaches past its monitor by the frame's width; the
    // client area keeps to the work area, so that nothing is cut off and the taskbar stays free.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    RECT fitted{};
    if (::IntersectRect(&fitted, &params.rgrc[0], &monitor.rcWork)) params.rgrc[0] = fitted;
}

void FrameWindow::apply_minimum_size(MINMAXINFO& limits) const {
    if (minimum_size_.width > 0 || minimum_size_.height > 0) {
        RECT outer{0, 0, scaled(minimum_size_.width), scaled(minimum_size_.height)};
        if (decorated_)
            ::AdjustWindowRectExForDpi(&outer, static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE)),
                                       FALSE, 0, dpi());
        limits.ptMinTrackSize.x = std::max<LONG>(limits.ptMinTrackSize.x, outer.right - outer.left);
        limits.ptMinTrackSize.y = std::max<LONG>(limits.ptMinTrackSize.y, outer.bottom - outer.top);
    }
    if (!decorated_) {
        // Maximized, a frameless window covers the work area of its monitor, not the taskbar,
        // and leaves an auto-hide taskbar its edge.
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        const auto primary = primary_monitor_rect();
        if (primary && ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
            const RECT target = maximized_target(monitor.rcMonitor, monitor.rcWork,
                                                 auto_hide_taskbar_edges(monitor.rcMonitor));
            const MaximizedAnswer answer = maximized_answer(*primary, monitor.rcMonitor, target);
            limits.ptMaxPosition = answer.position;
            limits.ptMaxSize = answer.size;
            if (answer.limit_tracking_size) {
                limits.ptMaxTrackSize.x = std::min(limits.ptMaxTrackSize.x, answer.tracking_size.x);
                limits.ptMaxTrackSize.y = std::min(limits.ptMaxTrackSize.y, answer.tracking_size.y);
            }
        }
    }
}

LRESULT FrameWindow::hit_test(LPARAM lparam) const {
    if (::IsZoomed(window_)) return HTCLIENT;
    RECT window{};
    ::GetWindowRect(window_, &window);
    const POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    const int border = resize_border();
    const bool left = point.x < window.left + border;
    const bool right = point.x >= window.right - border;
    const bool top = point.y < window.top + border;
    const bool bottom = point.y >= window.bottom - border;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    return HTCLIENT;
}

UINT FrameWindow::dpi() const {
    const UINT value = window_ ? ::GetDpiForWindow(window_) : 0;
    return value ? value : DEFAULT_DPI;
}

int FrameWindow::scaled(int logical) const {
    return ::MulDiv(logical, static_cast<int>(dpi()), DEFAULT_DPI);
}

int FrameWindow::resize_border() const {
    return decorated_ || ::IsZoomed(window_) ? 0 : scaled(FRAMELESS_RESIZE_BORDER);
}

void FrameWindow::show(bool maximized) {
    if (!window_) return;
    if (maximized || std::exchange(maximize_when_shown_, false)) {
        ::ShowWindow(window_, SW_SHOWMAXIMIZED);
        return;
    }
    if (!::IsWindowVisible(window_)) ::ShowWindow(window_, SW_SHOW);
}

void FrameWindow::hide() {
    if (window_) ::ShowWindow(window_, SW_HIDE);
}

void FrameWindow::minimize() {
    if (window_) ::ShowWindow(window_, SW_MINIMIZE);
}

void FrameWindow::unminimize() {
    // Back to the state it had before: a maximized window comes back maximized.
    if (window_ && ::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
}

void FrameWindow::maximize() {
    if (!window_) return;
    if (!::IsWindowVisible(window_)) {
        maximize_when_shown_ = true;
        return;
    }
    ::ShowWindow(window_, SW_MAXIMIZE);
}

void FrameWindow::unmaximize() {
    maximize_when_shown_ = false;
    if (window_ && ::IsZoomed(window_)) ::ShowWindow(window_, SW_RESTORE);
}

void FrameWindow::focus() {
    if (!window_) return;
    if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
    ::SetForegroundWindow(window_);
}

bool FrameWindow::is_maximized() const {
    return window_ && ::IsZoomed(window_);
}
bool FrameWindow::is_minimized() const {
    return window_ && ::IsIconic(window_);
}
double FrameWindow::scale_factor() const {
    return static_cast<double>(dpi()) / DEFAULT_DPI;
}

Size FrameWindow::client_size() const {
    RECT client{};
    if (window_) ::GetClientRect(window_, &client);
    return Size{client.right - client.left, client.bottom - client.top};
}

RECT FrameWindow::web_view_bounds() const {
    RECT client{};
    if (!window_) return client;
    ::GetClientRect(window_, &client);
    const int border = resize_border();
    ::InflateRect(&client, -border, -border);
    if (client.right < client.left) client.right = client.left;
    if (client.bottom < client.top) client.bottom = client.top;
    return client;
}

void FrameWindow::set_title(const std::wstring& title) {
    if (window_) ::SetWindowTextW(window_, title.c_str());
}

Result<void> FrameWindow::start_drag() {
    if (!window_) return std::unexpected(Error{"the window is gone"});
    if (!::PostMessageW(window_, START_DRAG_MESSAGE, 0, 0))
        return std::unexpected(last_error("PostMessageW"));
    return {};
}

Result<void> FrameWindow::set_opacity(std::optional<std::uint8_t> alpha) {
    if (!window_) return std::unexpected(Error{"the window is gone"});
    const LONG_PTR style = ::GetWindowLongPtrW(window_, GWL_EXSTYLE);
    ::SetLastError(ERROR_SUCCESS);
    const LONG_PTR wanted = alpha ? style | WS_EX_LAYERED : style & ~static_cast<LONG_PTR>(WS_EX_LAYERED);
    if (::SetWindowLongPtrW(window_, GWL_EXSTYLE, wanted) == 0 && ::GetLastError() != ERROR_SUCCESS)
        return std::unexpected(last_error("SetWindowLongPtrW"));
    if (alpha && !::SetLayeredWindowAttributes(window_, 0, *alpha, LWA_ALPHA))
        return std::unexpected(last_error("SetLayeredWindowAttributes"));
    // Without the layered style the window's last layered picture stays on the screen until
    // something repaints it: it is repainted now, with everything inside it.
    if (!alpha && (style & WS_EX_LAYERED) &&
        !::RedrawWindow(window_, nullptr, nullptr,
                        RDW_ERASE | RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW))
        return std::unexpected(last_error("RedrawWindow"));
    return {};
}

Result<void> FrameWindow::set_overlay_icon(const Image* image) {
    if (!window_) return std::unexpected(Error{"the window is gone"});
    UniqueIcon icon;
    if (image) {
        auto made = icon_from_image(*image);
        if (!made) return std::unexpected(made.error());
        icon = std::move(*made);
    }
    // Kept, so that every new taskbar button of the window gets it again.
    overlay_icon_ = std::move(icon);
    // Before the window has a taskbar button the taskbar takes nothing: the icon goes to the
    // button when Explorer says it exists.
    if (!taskbar_button_ready_) return {};
    return apply_overlay();
}

Result<void> FrameWindow::apply_overlay() {
    if (!window_) return std::unexpected(Error{"the window is gone"});
    if (!taskbar_) {
        ComPtr<ITaskbarList3> taskbar;
        HRESULT result = ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_ITaskbarList3, reinterpret_cast<void**>(taskbar.put()));
        if (FAILED(result) || FAILED(result = taskbar->HrInit()))
            return std::unexpected(Error{"the taskbar is not available (" + hresult_text(result) + ")"});
        taskbar_ = std::move(taskbar);
    }
    // The taskbar keeps a copy of the icon; ours stays for as long as the badge is shown.
    const HRESULT result = taskbar_->SetOverlayIcon(window_, overlay_icon_.get(), nullptr);
    if (FAILED(result)) return std::unexpected(Error{"SetOverlayIcon failed (" + hresult_text(result) + ")"});
    return {};
}

}  // namespace vantrel::webview::win32
