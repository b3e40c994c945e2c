// The commands that the built-in loading page calls through the page-command bridge:
// "startup_error" and "restart_server".
#pragma once

#include "install/install_layout.hpp"
#include "webview/webview.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vantrel {

// What restart_server does; real() gives the shell's own operations.
struct PageCommandServices {
    std::function<std::expected<InstallLayout, std::string>()> resolve_layout;
    std::function<std::expected<void, std::string>(const InstallLayout&)> restart;

    static PageCommandServices real();
};

// UI thread. Answers a call of the shell's own pages; returns false for a command it does not
// know or a caller that is not at the shell's own origin, and the page is told that there is no
// such command. restart_server settles its reply later, on the UI thread.
bool handle_page_command(webview::Application& app, webview::PageCommandCall call);
bool handle_page_command(webview::Application& app, webview::PageCommandCall call,
                         const PageCommandServices& services);

}  // namespace vantrel
