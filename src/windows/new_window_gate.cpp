#include "windows/new_window_gate.hpp"

#include "config/shell_config.hpp"
#include "config/shell_identity.hpp"
#include "install/server_contract.hpp"
#include "url/whatwg_url.hpp"
#include "windows/badge_image.hpp"
#include "windows/navigation.hpp"
#include "windows/tray.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>

namespace vantrel {

namespace {

constexpr std::array<std::string_view, 3> EXTERNAL_SCHEMES{"http", "https", "mailto"};

// The value of the first application/x-www-form-urlencoded pair whose decoded name is `name`.
std::optional<std::string> first_form_value(const std::optional<std::string>& query, std::string_view name) {
    if (!query) return std::nullopt;
    for (auto& [pair_name, value] : url::parse_form_urlencoded(*query))
        if (pair_name == name) return std::move(value);
    return std::nullopt;
}

// ASCII digits only after the sign, the whole text, no overflow.
template <typename Number>
std::optional<Number> parse_decimal(std::string_view text, bool minus_allowed) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (minus_allowed && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a leading minus itself; the digits were checked above.
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    Number value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

void toggle_maximized(webview::Window& window) {
    auto maximized = window.is_maximized();
    if (maximized && *maximized)
        window.unmaximize();
    else
        window.maximize();
}

}  // namespace

std::optional<RequestedUrl> parse_requested_url(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) return std::nullopt;
    RequestedUrl requested;
    requested.text = parsed->serialize();
    requested.scheme = std::move(parsed->scheme);
    requested.host = parsed->host.value_or("");
    if (parsed->port) requested.port = *parsed->port;
    requested.path = std::move(parsed->path);
    requested.query = std::move(parsed->query);
    return requested;
}

webview::Window* handle_new_window_request(webview::Application& app, const webview::NewWindowRequest& request,
                                           const std::function<bool()>& server_is_ours) {
    auto url = parse_requested_url(request.url);
    if (!url) return nullptr;
    if (url->host == WINDOW_ACTION_HOST) {
        run_window_action(app, *url);
        return nullptr;
    }
    if (url->host == server_contract::HOST && url->port == static_cast<int>(server_contract::PORT)) {
        // Only to a server of this user's: a page window of another user's program gets nothing.
        if (!server_is_ours()) return nullptr;
        auto window = create_page_window(app, request);
        return window ? *window : nullptr;
    }
    open_if_external_link(app, *url);
    return nullptr;
}

void run_window_action(webview::Application& app, const RequestedUrl& url) {
    webview::Window* window = app.find_window(MAIN_WINDOW_LABEL);
    if (!window) return;
    const std::string& path = url.path;
    if (path == "/drag") {
        (void)window->start_drag();
    } else if (path == "/close") {
        close_main_window(app, *window);
    } else if (path == "/minimize") {
        window->minimize();
    } else if (path == "/maximize") {
        toggle_maximized(*window);
    } else if (path == "/solid") {
        std::optional<std::uint64_t> percent;
        if (auto value = first_form_value(url.query, "v"))
            percent = parse_decimal<std::uint64_t>(*value, false);
        set_window_opacity(*window, percent.value_or(100));
    } else if (path == "/badge") {
        std::optional<std::int64_t> count;
        if (auto value = first_form_value(url.query, "n")) count = parse_decimal<std::int64_t>(*value, true);
        if (count && *count >= 1) {
            const webview::Image& badge = badge_image();
            (void)window->set_overlay_icon(&badge);
        } else {
            (void)window->set_overlay_icon(nullptr);
        }
        // Docks show the number itself; a bad or missing one hides it like 0.
        (void)window->set_badge_count(count.value_or(0));
    }
}

void open_externally(webview::Application& app, const RequestedUrl& url) {
    (void)app.open_with_default_handler(url.text);
}

bool open_if_external_link(webview::Application& app, const RequestedUrl& url) {
    if (std::ranges::find(EXTERNAL_SCHEMES, url.scheme) == EXTERNAL_SCHEMES.end()) return false;
    open_externally(app, url);
    return true;
}

}  // namespace vantrel
