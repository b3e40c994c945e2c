#include "config/shell_config.hpp"

#include "config/embedded_files.hpp"
#include "loading/loading_page.hpp"

#include <array>

namespace vantrel {

const ShellConfig& shell_config() {
    static const std::array<webview::BuiltinPage, 1> pages{{{
        .path = loading_page::PATH,
        .mime_type = "text/html",
        .content = loading_page::index_html_content,
        .encoding = loading_page::index_html_is_brotli ? webview::ContentEncoding::brotli
                                                        : webview::ContentEncoding::identity,
        .script_hashes = loading_page::index_html_script_hashes,
    }}};
    static const ShellConfig config{
        .pages = {.content_security_policy = CONTENT_SECURITY_POLICY,
                  .style_nonce_placeholder = loading_page::NONCE_PLACEHOLDER,
                  .pages = pages},
        .window_icon_png = embedded::window_icon_png,
    };
    return config;
}

webview::WindowSettings main_window_settings() {
    webview::WindowSettings settings;
    settings.label = std::string(MAIN_WINDOW_LABEL);
    settings.url = std::string(LOADING_PAGE_ADDRESS);
    settings.title = std::string(MAIN_WINDOW_TITLE);
    settings.size = MAIN_WINDOW_SIZE;
    settings.minimum_size = webview::Size{MINIMUM_WINDOW_EDGE, MINIMUM_WINDOW_EDGE};
    settings.background = WINDOW_BACKGROUND;
    settings.decorated = false;
    settings.maximized = true;
    settings.initialization_script = std::string(MAIN_WINDOW_INITIALIZATION_SCRIPT);
    settings.webview_handles_drag_and_drop = false;
    settings.autoplay_without_gesture = true;
    settings.page_commands = true;
    return settings;
}

std::string loading_page_with_marker(std::string_view loading_page_url, LoadingMarker marker) {
    // The first "#" starts the fragment and the first "?" before it the query.
    auto fragment_at = loading_page_url.find('#');
    std::string_view fragment =
        fragment_at == std::string_view::npos ? std::string_view{} : loading_page_url.substr(fragment_at);
    std::string_view before_fragment = loading_page_url.substr(0, fragment_at);
    std::string_view base = before_fragment.substr(0, before_fragment.find('?'));
    std::string url(base);
    switch (marker) {
        case LoadingMarker::down:
            url += "?down=1";
            break;
        case LoadingMarker::busy:
            url += "?busy=1";
            break;
        case LoadingMarker::stopped:
            url += "?stopped=1";
            break;
    }
    url += fragment;
    return url;
}

}  // namespace vantrel
