// The shell's fixed configuration, compiled in: the built-in page and its policy, the window
// icon and the main window's settings.
#pragma once

#include "webview/webview.hpp"

#include <string>
#include <string_view>

namespace vantrel {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view MAIN_WINDOW_TITLE = "Vantrel Beta";
inline constexpr webview::Size MAIN_WINDOW_SIZE{1440, 900};
inline constexpr int MINIMUM_WINDOW_EDGE = 480;  // also the threshold of a usable window
inline constexpr webview::Rgba WINDOW_BACKGROUND{10, 14, 25, 255};
inline constexpr std::string_view MAIN_WINDOW_INITIALIZATION_SCRIPT = "window.__VANTREL_SHELL = 'windows';";
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; connect-src 'self' http://127.0.0.1:4317; "
    "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";
inline constexpr std::string_view LOADING_PAGE_ADDRESS = "index.html";

// The loading page's notice while the server does not answer, or its error state for a window
// whose page kept dying.
enum class LoadingMarker { down, busy, stopped };

// The loading page's address with its query replaced by the marker ("down=1", "busy=1",
// "stopped=1"); a fragment stays.
std::string loading_page_with_marker(std::string_view loading_page_url, LoadingMarker marker);

struct ShellConfig {
    webview::BuiltinPages pages;
    std::span<const std::uint8_t> window_icon_png;
};

// Built once per process, before the application is built; nothing changes it afterwards.
const ShellConfig& shell_config();

// The main window's settings; its new-window handler is attached by the caller.
webview::WindowSettings main_window_settings();

}  // namespace vantrel
