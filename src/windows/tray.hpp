// The tray icon and its menu: how the user brings the hidden main window back, restarts the
// local server and quits.
#pragma once

#include "webview/webview.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace vantrel {

inline constexpr std::string_view TRAY_ID = "vantrel";

// Menu item identifiers; the menu events carry these, never the texts.
inline constexpr std::string_view TRAY_OPEN = "open";
inline constexpr std::string_view TRAY_SOLID = "solid";
inline constexpr std::string_view TRAY_RESTART = "restart";
inline constexpr std::string_view TRAY_QUIT = "quit";
inline constexpr std::string_view TRAY_QUIT_ALL = "quit-all";

// Creates the icon with its five items. A failure is the setup step's failure. UI thread.
std::expected<void, std::string> create_tray(webview::Application& app);

// What a menu item does. "quit" and "quit-all" may block the UI thread while the server stops,
// then end the application with 0. UI thread.
void handle_tray_menu(webview::Application& app, std::string_view item_id);

// The main window's close, asked by the window manager or by the page's own title bar: the window
// hides while the desktop shows the tray icon that brings it back. On a desktop that shows no tray
// icons nothing could, so the shell quits as "quit" does and the server keeps running. UI thread.
void close_main_window(webview::Application& app, webview::Window& main_window);

// A left click (reported when the button goes up) shows the main window; other events do
// nothing. UI thread.
void handle_tray_event(webview::Application& app, webview::TrayEventKind event);

}  // namespace vantrel
