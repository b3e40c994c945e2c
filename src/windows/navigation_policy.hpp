// Where the main window's page may go by itself. The frameless main window has no address bar
// and no way back of its own: it shows the shell's own pages and the local server's, and a link,
// a redirect or dropped data that leads anywhere else leaves through the same rule as a page's
// new-window request, while the window stays where it is.
#pragma once

#include "supervision/probe.hpp"
#include "webview/webview.hpp"

#include <functional>
#include <string_view>

namespace vantrel {

// True for an address on the shell's own origin (the built-in pages) or on the local server's
// origin, http://127.0.0.1:4317, while the port's listener is this user's; with another user's
// program there the page is told so instead. Anything else, including an address that does not
// parse, is handed to the user's default program when it is a web or mail address, and refused
// either way. UI thread.
bool allow_main_window_navigation(webview::Application& app, std::string_view url,
                                  const std::function<bool()>& server_is_ours = server_port_is_ours);

// The main window as the shell opens it: the fixed settings, its page's new-window requests through
// the gate and its navigations through the policy above.
webview::WindowSettings main_window_settings_for(webview::Application& app);

}  // namespace vantrel
