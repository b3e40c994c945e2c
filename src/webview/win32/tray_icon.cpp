#include "webview/win32/tray_icon.hpp"

#include "platform/win32/wide_text.hpp"
#include "webview/win32/icons.hpp"

#include <windowsx.h>

namespace vantrel::webview::win32 {

namespace {

constexpr wchar_t TRAY_WINDOW_CLASS[] = L"VantrelTray";
// Menu commands are the item's position plus this: 0 means "nothing chosen".
constexpr UINT FIRST_COMMAND = 1;

Error last_error(const char* what) {
    const DWORD code = ::GetLastError();
    return Error{std::string(what) + " failed (error " + std::to_string(code) + ")"};
}

}  // namespace

TrayIcon::TrayIcon(const TraySpec& tray_spec) : spec_(tray_spec) {}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const TraySpec& tray_spec) {
    static const bool registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &TrayIcon::window_procedure;
        window_class.hInstance = this_module();
        window_class.lpszClassName = TRAY_WINDOW_CLASS;
        return ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return std::unexpected(last_error("RegisterClassExW"));

    std::unique_ptr<TrayIcon> tray(new TrayIcon(tray_spec));
    tray->menu_.reset(::CreatePopupMenu());
    if (!tray->menu_) return std::unexpected(last_error("CreatePopupMenu"));
    UINT command = FIRST_COMMAND;
    for (const auto& item : tray_spec.items) {
        const std::wstring text = platform::widen(item.text);
        if (!::AppendMenuW(tray->menu_.get(), MF_STRING | MF_ENABLED, command++, text.c_str()))
            return std::unexpected(last_error("AppendMenuW"));
    }
    if (tray_spec.icon) {
        // The executable's own icon at the size the notification area shows; the image only
        // when the executable has none.
        tray->icon_ = load_application_icon(::GetSystemMetrics(SM_CXSMICON));
        if (!tray->icon_) {
            auto made = icon_from_image(*tray_spec.icon);
            if (!made) return std::unexpected(made.error());
            tray->icon_ = std::move(*made);
        }
    }

    // A hidden top-level window rather than a message-only one: only top-level windows hear the
    // taskbar announce itself after a restart, and the menu needs a window to own it.
    tray->window_.reset(::CreateWindowExW(WS_EX_TOOLWINDOW, TRAY_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0,
                                          nullptr, nullptr, this_module(), tray.get()));
    if (!tray->window_) return std::unexpected(last_error("CreateWindowExW"));
    tray->taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // Heard also when the shell runs elevated.
    if (tray->taskbar_created_)
        ::ChangeWindowMessageFilterEx(tray->window_.get(), tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
    if (auto added = tray->add(); !added) return std::unexpected(added.error());
    return tray;
}

TrayIcon::~TrayIcon() {
    if (added_) {
        NOTIFYICONDATAW data = icon_data();
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (window_) ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

NOTIFYICONDATAW TrayIcon::icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_.get();
    data.uID = ICON_ID;
    return data;
}

Result<void> TrayIcon::add() {
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ ? NIF_ICON : 0);
    data.uCallbackMessage = CALLBACK_MESSAGE;
    data.hIcon = icon_.get();
    const std::wstring tooltip = platform::widen(spec_.tooltip);
    tooltip.copy(data.szTip, std::size(data.szTip) - 1);
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
        const auto failure = last_error("Shell_NotifyIconW");
        // A busy taskbar can time out and add the icon all the same.
        if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) return std::unexpected(failure);
    }
    added_ = true;
    data.uVersion = NOTIFYICON_VERSION_4;
    if (!::Shell_NotifyIconW(NIM_SETVERSION, &data))
        return std::unexpected(last_error("Shell_NotifyIconW version 4"));
    return {};
}

LRESULT CALLBACK TrayIcon::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* created = static_cast<TrayIcon*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* tray = reinterpret_cast<TrayIcon*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (tray && tray->window_.get() == window) return tray->handle_message(message, wparam, lparam);
    return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT TrayIcon::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == CALLBACK_MESSAGE) {
        // Version 4: the event in the low word of lparam, the anchor point in wparam.
        switch (LOWORD(lparam)) {
            case NIN_SELECT:
            case NIN_KEYSELECT:
                if (spec_.on_event) spec_.on_event(TrayEventKind::left_click_up);
                break;
            case WM_CONTEXTMENU:
                show_menu(POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
                break;
            default:
                break;
        }
        return 0;
    }
    if (message == taskbar_created_ && taskbar_created_ != 0) {
        // A restarted taskbar knows no icons: ours goes back.
        added_ = false;
        (void)add();
        return 0;
    }
    return ::DefWindowProcW(window_.get(), message, wparam, lparam);
}

void TrayIcon::show_menu(POINT anchor) {
    // Without the foreground the menu would stay open when the user clicks elsewhere.
    ::SetForegroundWindow(window_.get());
    const UINT alignment = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const auto chosen = static_cast<UINT>(::TrackPopupMenuEx(
        menu_.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | alignment | TPM_BOTTOMALIGN, anchor.x,
        anchor.y, window_.get(), nullptr));
    ::PostMessageW(window_.get(), WM_NULL, 0, 0);
    if (chosen < FIRST_COMMAND || chosen - FIRST_COMMAND >= spec_.items.size()) return;
    if (spec_.on_menu) spec_.on_menu(spec_.items[chosen - FIRST_COMMAND].id);
}

}  // namespace vantrel::webview::win32
