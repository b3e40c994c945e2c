// The one gate between the main window's pages and the desktop: every new-window request of the
// main window becomes a window action, a page window of the local server, an address opened in
// the user's default program, or nothing.
#pragma once

#include "supervision/probe.hpp"
#include "webview/webview.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The parts of a requested address that the gate looks at, as the URL parser gives them.
struct RequestedUrl {
    std::string text;                  // the whole address, as the URL parser serialises it
    std::string scheme;                // lower case
    std::string host;                  // empty when there is none
    std::optional<int> port;           // only when written and not the scheme's default
    std::string path;                  // serialised: escapes kept, dot segments resolved
    std::optional<std::string> query;  // without "?", serialised
};

std::optional<RequestedUrl> parse_requested_url(std::string_view url);

// The request's answer: a window created for it, or null to refuse. The engine is never left to
// open a window of its own. A page window of the local server opens only while the port's
// listener is this user's (`server_is_ours`). UI thread, inside the engine's new-window callback.
webview::Window* handle_new_window_request(webview::Application& app, const webview::NewWindowRequest& request,
                                           const std::function<bool()>& server_is_ours = server_port_is_ours);

// "/drag", "/close", "/minimize", "/maximize", "/solid?v=<percent>" or "/badge?n=<count>" on
// the main window; any other path does nothing. UI thread.
void run_window_action(webview::Application& app, const RequestedUrl& url);

// Hands the address to the user's default program for its scheme; failures are ignored.
void open_externally(webview::Application& app, const RequestedUrl& url);

// The rule for addresses that leave the shell: web and mail addresses (http, https, mailto) go
// to the user's default program; anything else opens nowhere. True when it was handed on.
bool open_if_external_link(webview::Application& app, const RequestedUrl& url);

}  // namespace vantrel
