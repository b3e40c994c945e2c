// The main window's events: a close only hides it (or, where the desktop shows no tray icon to
// bring it back, quits), and a window that became too small is maximized when it gains focus. The shell adds no run-event handler: exit requests take the
// window module's own course and are never refused.
#pragma once

#include "webview/webview.hpp"

namespace vantrel {

// Called by the window module on the UI thread for every event of the main window.
void on_main_window_event(webview::Application& app, webview::Window& main_window,
                          webview::WindowEvent& event);

// Attaches on_main_window_event to the main window (setup step), followed by the handler of its
// page's process when one is given. UI thread.
void attach_main_window_event_handler(webview::Application& app, webview::Window& main_window,
                                      webview::WindowEventHandler page_handler = {});

}  // namespace vantrel
