// The native top-level window that holds a web view: its frame (or none), sizes in logical pixels
// at the window's DPI, background, show state, opacity, taskbar overlay and native drag. It knows
// nothing of the engine; what happens to the window is reported to its listener.
//
// UI thread only.
#pragma once

#include "webview/webview.hpp"
#include "webview/win32/com_ptr.hpp"
#include "webview/win32/native_handles.hpp"

#include <shobjidl.h>

#include <memory>
#include <optional>
#include <string>

namespace vantrel::webview::win32 {

class FrameWindow {
public:
    struct Settings {
        std::wstring title;
        Size size;  // of the client area, logical pixels
        std::optional<Size> minimum_size;
        Rgba background;
        bool decorated = true;
        // Top-left corner in screen pixels; absent: the system's choice (frameless windows are
        // centred on their monitor).
        std::optional<Point> position;
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        // A close was asked for (Alt+F4, the taskbar, the system menu); false keeps the window.
        virtual bool close_requested() = 0;
        virtual void activated() = 0;
        // The keyboard focus reached the frame itself: it belongs to the web view inside.
        virtual void keyboard_focus_arrived() = 0;
        // The place for the web view or the window's position on the screen changed.
        virtual void layout_changed() = 0;
        virtual void visibility_changed(bool visible) = 0;
        virtual void destroyed() = 0;
    };

    // The window exists hidden until shown.
    static Result<std::unique_ptr<FrameWindow>> create(const Settings& settings, Listener& listener);
    ~FrameWindow();
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    HWND handle() const { return window_; }

    // Shows it as it was (maximized stays maximized); `maximized` for the first show.
    void show(bool maximized = false);
    void hide();
    void minimize();
    void unminimize();
    // A hidden window is maximized when it is next shown.
    void maximize();
    void unmaximize();
    void focus();
    bool is_maximized() const;
    bool is_minimized() const;
    double scale_factor() const;
    Size client_size() const;  // physical pixels
    // Where the web view goes: the client area, less the resize border of a frameless window
    // that is not maximized (its edges stay with the frame so that they can be dragged).
    RECT web_view_bounds() const;
    void set_title(const std::wstring& title);
    // A native move with the mouse, as if the caption were dragged; starts once the caller's
    // event has returned.
    Result<void> start_drag();
    Result<void> set_opacity(std::optional<std::uint8_t> alpha);
    // Keeps the badge and gives it to the window's taskbar button once Explorer has made one
    // (and again to every new one: after a hide and show, or a restarted Explorer).
    Result<void> set_overlay_icon(const Image* image);
    // The badge icon the window's taskbar button shows; null when there is none.
    HICON overlay_icon() const { return overlay_icon_.get(); }

private:
    FrameWindow(const Settings& settings, Listener& listener);
    static bool register_class();
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    UINT dpi() const;
    int scaled(int logical) const;
    int resize_border() const;
    LRESULT hit_test(LPARAM lparam) const;
    void fit_maximized_client(NCCALCSIZE_PARAMS& params) const;
    void apply_minimum_size(MINMAXINFO& limits) const;
    Result<void> apply_overlay();

    Listener& listener_;
    HWND window_ = nullptr;
    bool decorated_ = true;
    Size minimum_size_{};
    UniqueBrush background_;
    bool maximize_when_shown_ = false;
    ComPtr<ITaskbarList3> taskbar_;
    // Explorer has said that the window's taskbar button exists.
    bool taskbar_button_ready_ = false;
    UniqueIcon overlay_icon_;
};

}  // namespace vantrel::webview::win32
