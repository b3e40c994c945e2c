#include "windows/navigation.hpp"

#include "config/shell_config.hpp"
#include "config/shell_identity.hpp"
#include "install/server_contract.hpp"
#include "install/utf8_text.hpp"
#include "platform/platform.hpp"
#include "windows/page_recovery.hpp"
#include "windows/pending_link.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace vantrel {

namespace {

std::atomic<std::uint64_t> page_window_counter{0};

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        auto first = utf8::decode_first(text);
        if (!first.valid || !utf8::is_white_space(first.code_point)) break;
        text.remove_prefix(first.length);
    }
    while (!text.empty()) {
        auto last = utf8::decode_last(text);
        if (last.length == 0 || !utf8::is_white_space(last.code_point)) break;
        text.remove_suffix(last.length);
    }
    return text;
}

// What the URL standard's fragment setter would escape; the texts that reach the fragment are
// already restricted, so this only keeps the address well formed.
void append_fragment_text(std::string& url, std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
            url += '%';
            url += HEX[c >> 4];
            url += HEX[c & 0xF];
        } else {
            url += static_cast<char>(c);
        }
    }
}

}  // namespace

std::optional<std::string> read_window_key(const InstallLayout& layout) {
    auto content = platform::read_regular_file(layout.data_dir / server_contract::WINDOW_KEY_FILE);
    if (!content || !utf8::is_valid(*content)) return std::nullopt;
    std::string_view key = trim_white_space(*content);
    if (key.empty() || !std::ranges::all_of(key, server_contract::is_window_key_character))
        return std::nullopt;
    return std::string(key);
}

std::string server_page_url(const InstallLayout& layout) {
    std::string url = "http://" + std::string(server_contract::ADDRESS) + "/";
    if (auto key = read_window_key(layout)) {
        url += "?";
        url += server_contract::WINDOW_KEY_PARAMETER;
        url += "=";
        url += *key;
    }
    // Taken whether or not the caller then gets there: a link is delivered at most once.
    if (auto link = pending_link::take(); link && !link->kind.empty()) {
        url += "#/";
        append_fragment_text(url, link->kind);
        if (!link->id.empty()) {
            url += "/";
            append_fragment_text(url, link->id);
        }
    }
    return url;
}

webview::Result<webview::Window*> create_page_window(webview::Application& app,
                                                     const webview::NewWindowRequest& request) {
    // The number is spent even when the window cannot be made.
    const std::uint64_t number = page_window_counter.fetch_add(1);

    webview::WindowSettings settings;
    settings.label = std::string(PAGE_WINDOW_LABEL_PREFIX) + std::to_string(number);
    settings.url = "about:blank";
    // The main window's browser settings: media may play without a gesture, and dropped data
    // and files go to the page.
    settings.autoplay_without_gesture = true;
    settings.webview_handles_drag_and_drop = false;
    // The request's own web view environment, so that the request loads its address here, and
    // the position it asked for; the size it asked for is replaced below.
    settings.related_view = request.opener;
    settings.keep_requested_position = true;
    settings.title = std::string(PRODUCT_NAME);
    settings.background = WINDOW_BACKGROUND;
    settings.size = PAGE_WINDOW_SIZE;
    settings.title_follows_document = true;
    // No initialisation script, no page commands, no new-window or permission handler: the
    // page's own requests take the engine's default course.
    auto window = app.create_window(settings);
    if (window) (*window)->set_event_handler(page_window_page_handler(app));
    return window;
}

void show_main_window(webview::Application& app) {
    webview::Window* window = app.find_window(MAIN_WINDOW_LABEL);
    if (!window) return;
    window->show();
    window->unminimize();
    ensure_usable_size(*window);
    window->focus();
}

void ensure_usable_size(webview::Window& window) {
    if (auto minimized = window.is_minimized(); minimized && *minimized) return;
    double scale = 1.0;
    if (auto factor = window.scale_factor(); factor && *factor > 0.0) scale = *factor;
    auto size = window.inner_size();
    if (!size) return;
    const double width = size->width / scale;
    const double height = size->height / scale;
    if (width < MINIMUM_WINDOW_EDGE || height < MINIMUM_WINDOW_EDGE) window.maximize();
}

void make_window_solid(webview::Window& window) {
    (void)window.set_opacity(std::nullopt);
    (void)window.run_script(SOLID_HOOK_SCRIPT);
}

std::optional<std::uint8_t> opacity_alpha(std::uint64_t percent) {
    if (percent > 99) return std::nullopt;
    const std::uint64_t clamped = std::clamp<std::uint64_t>(percent, MINIMUM_OPACITY_PERCENT, 100);
    return static_cast<std::uint8_t>(clamped * 255 / 100);
}

void set_window_opacity(webview::Window& window, std::uint64_t percent) {
    (void)window.set_opacity(opacity_alpha(percent));
}

}  // namespace vantrel
