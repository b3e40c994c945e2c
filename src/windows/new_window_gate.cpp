#include "windows/new_window_gate.hpp"

#include "app/shell_config.hpp"
#include "app/shell_identity.hpp"
#include "install/server_contract.hpp"
#include "windows/badge_image.hpp"
#include "windows/navigation.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>

namespace vantrel {

namespace {

constexpr std::array<std::string_view, 3> EXTERNAL_SCHEMES{"http", "https", "mailto"};

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding as the URL standard does it: a "%" that does not start two hex digits stays.
std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::string form_decode(std::string_view text) {
    std::string plus_as_space(text);
    std::ranges::replace(plus_as_space, '+', ' ');
    return percent_decode(plus_as_space);
}

// The value of the first application/x-www-form-urlencoded pair whose decoded name is `name`.
// Written out rather than taken from GLib's parameter parser, which rejects a pair without "="
// or an empty pair where the standard reads an empty value or skips it.
std::optional<std::string> first_form_value(const std::optional<std::string>& query, std::string_view name) {
    if (!query) return std::nullopt;
    std::string_view rest = *query;
    while (!rest.empty()) {
        const std::size_t end = rest.find('&');
        std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        std::string_view raw_name = pair.substr(0, equals);
        std::string_view raw_value =
            equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
        if (form_decode(raw_name) == name) return form_decode(raw_value);
    }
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

std::optional<RequestedUrl> parse_requested_url(std::string_view url) {
    GError* error = nullptr;
    std::unique_ptr<GUri, UriDeleter> uri(
        g_uri_parse(std::string(url).c_str(),
                    static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), &error));
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    RequestedUrl parsed;
    parsed.text = std::string(url);
    const gchar* scheme = g_uri_get_scheme(uri.get());
    parsed.scheme = scheme ? scheme : "";
    for (char& c : parsed.scheme) c = static_cast<char>(g_ascii_tolower(c));
    if (const gchar* host = g_uri_get_host(uri.get())) parsed.host = host;
    if (int port = g_uri_get_port(uri.get()); port >= 0) parsed.port = port;
    // Path and query as written: GLib decodes escaped unreserved characters ("/clos%65" would
    // become "/close"), where the URL standard keeps them, so they are cut from the text itself.
    std::string_view rest = url.substr(url.find(':') + 1);
    if (const std::size_t fragment = rest.find('#'); fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);
    if (rest.starts_with("//")) {
        const std::size_t path_start = rest.find_first_of("/?", 2);
        rest = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
    }
    const std::size_t query_start = rest.find('?');
    parsed.path = std::string(rest.substr(0, query_start));
    if (query_start != std::string_view::npos) parsed.query = std::string(rest.substr(query_start + 1));
    return parsed;
}

webview::Window* handle_new_window_request(webview::Application& app,
                                           const webview::NewWindowRequest& request) {
    auto url = parse_requested_url(request.url);
    if (!url) return nullptr;
    if (url->host == WINDOW_ACTION_HOST) {
        run_window_action(app, *url);
        return nullptr;
    }
    if (url->host == server_contract::HOST && url->port == static_cast<int>(server_contract::PORT)) {
        auto window = create_page_window(app, request);
        return window ? *window : nullptr;
    }
    if (std::ranges::find(EXTERNAL_SCHEMES, url->scheme) != EXTERNAL_SCHEMES.end())
        open_externally(app, *url);
    return nullptr;
}

void run_window_action(webview::Application& app, const RequestedUrl& url) {
    webview::Window* window = app.find_window(MAIN_WINDOW_LABEL);
    if (!window) return;
    const std::string& path = url.path;
    if (path == "/drag") {
        (void)window->start_drag();
    } else if (path == "/close") {
        window->hide();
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
    }
}

void open_externally(webview::Application& app, const RequestedUrl& url) {
    (void)app.open_with_default_handler(url.text);
}

}  // namespace vantrel
