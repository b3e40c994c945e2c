#include "windows/navigation_policy.hpp"

#include "config/shell_config.hpp"
#include "url/whatwg_url.hpp"
#include "windows/new_window_gate.hpp"
#include "windows/page_origin.hpp"
#include "windows/script_literal.hpp"

namespace vantrel {

bool allow_main_window_navigation(webview::Application& app, std::string_view url,
                                  const std::function<bool()>& server_is_ours) {
    if (is_local_server_origin(url)) {
        if (server_is_ours()) return true;
        // Another user's program holds the port (the loading page goes wherever anything
        // answers): the window stays, and its page says why.
        if (auto* window = app.find_window(MAIN_WINDOW_LABEL))
            (void)window->run_script(show_error_script(PORT_HELD_BY_ANOTHER_USER_MESSAGE));
        return false;
    }
    if (url::same_origin(url, app.app_origin())) return true;
    if (auto requested = parse_requested_url(url)) open_if_external_link(app, *requested);
    return false;
}

webview::WindowSettings main_window_settings_for(webview::Application& app) {
    auto settings = main_window_settings();
    settings.on_new_window = [&app](const webview::NewWindowRequest& request) {
        return handle_new_window_request(app, request);
    };
    settings.on_navigation = [&app](const webview::NavigationRequest& request) {
        return allow_main_window_navigation(app, request.url);
    };
    return settings;
}

}  // namespace vantrel
