// The tray icon: a notification-area icon (Shell_NotifyIconW, version 4) owned by a hidden
// window of its own, with its popup menu. A left click (or Enter on the icon) is reported as
// left_click_up; a right click (or the menu key) opens the menu. The icon comes back when the
// taskbar is restarted.
//
// UI thread only.
#pragma once

#include "webview/webview.hpp"
#include "webview/win32/native_handles.hpp"

#include <shellapi.h>

#include <memory>

namespace vantrel::webview::win32 {

class TrayIcon {
public:
    // The notification messages of the icon, as its window receives them.
    static constexpr UINT CALLBACK_MESSAGE = WM_APP + 1;
    static constexpr UINT ICON_ID = 1;

    static Result<std::unique_ptr<TrayIcon>> create(const TraySpec& tray_spec);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    HWND window() const { return window_.get(); }
    HMENU menu() const { return menu_.get(); }
    HICON icon() const { return icon_.get(); }

private:
    explicit TrayIcon(const TraySpec& tray_spec);
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    NOTIFYICONDATAW icon_data() const;
    Result<void> add();
    void show_menu(POINT anchor);

    TraySpec spec_;
    UniqueWindow window_;
    UniqueMenu menu_;
    UniqueIcon icon_;
    UINT taskbar_created_ = 0;
    bool added_ = false;
};

}  // namespace vantrel::webview::win32
