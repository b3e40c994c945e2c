// The new-window gate with any address a page could ask for: the WHATWG reading of the address
// must be stable (what it serialises reads back the same), and the gate must do exactly what its
// rules say for that reading: a window action on the main window (with the "/solid" and "/badge"
// queries read by an equivalent decoder here), a page window for the server's origin, a hand-over
// of web and mail addresses, nothing else.
#include "config/shell_identity.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/reference_host.hpp"
#include "unit/windows_fakes.hpp"
#include "url/whatwg_url.hpp"
#include "windows/navigation.hpp"
#include "windows/new_window_gate.hpp"

#include <algorithm>
#include <limits>

namespace {

using namespace vantrel;

// application/x-www-form-urlencoded: "+" is a blank, then percent-decoding.
std::string form_decode(std::string_view text) {
    std::string blanks(text);
    std::ranges::replace(blanks, '+', ' ');
    return fuzz::percent_decoded(blanks);
}

// The value of the first pair named `name` in an application/x-www-form-urlencoded query.
std::optional<std::string> first_value(const std::optional<std::string>& query, std::string_view name) {
    if (!query) return std::nullopt;
    std::string_view rest = *query;
    while (true) {
        std::size_t end = rest.find('&');
        std::string_view pair = rest.substr(0, end);
        if (!pair.empty()) {
            std::size_t equals = pair.find('=');
            if (form_decode(pair.substr(0, equals)) == name)
                return equals == std::string_view::npos ? "" : form_decode(pair.substr(equals + 1));
        }
        if (end == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(end + 1);
    }
}

// Decimal digits, the whole text, as long as the value fits in 64 bits.
std::optional<std::uint64_t> magnitude(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> read_percent(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    return magnitude(text);
}

std::optional<std::int64_t> read_count(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (text.starts_with('+') || negative) text.remove_prefix(1);
    auto value = magnitude(text);
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!value || *value > largest + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(*value);
    return *value == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*value);
}

std::vector<std::string> expected_action(const RequestedUrl& url) {
    const std::string& path = url.path;
    if (path == "/drag") return {"drag"};
    if (path == "/close") return {"hide"};
    if (path == "/minimize") return {"minimize"};
    if (path == "/maximize") return {"maximize"};
    if (path == "/solid") {
        std::uint64_t percent = 100;
        if (auto value = first_value(url.query, "v")) percent = read_percent(*value).value_or(100);
        auto alpha = opacity_alpha(percent);
        return {alpha ? "opacity " + std::to_string(*alpha) : "opaque"};
    }
    if (path == "/badge") {
        std::optional<std::int64_t> count;
        if (auto value = first_value(url.query, "n")) count = read_count(*value);
        return {count && *count >= 1 ? "badge" : "no badge"};
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    auto parsed = url::parse(text);
    if (parsed) {
        // The serialisation is a fixed point of the parser.
        const std::string href = parsed->serialize();
        auto again = url::parse(href);
        FUZZ_CHECK(again && again->serialize() == href);
        FUZZ_CHECK(again->scheme == parsed->scheme && again->host == parsed->host && again->port == parsed->port &&
                   again->path == parsed->path && again->query == parsed->query &&
                   again->fragment == parsed->fragment);
    }
    auto requested = parse_requested_url(text);
    FUZZ_CHECK(requested.has_value() == parsed.has_value());

    test::FakeApplication app;
    test::FakeWindow& main = app.add_window("main");
    webview::NewWindowRequest request;
    request.url = std::string(text);
    // The port's owner is the system's business, not the gate's: taken as ours here.
    webview::Window* answer = handle_new_window_request(app, request, [] { return true; });

    if (!requested) {
        FUZZ_CHECK(!answer && app.created.empty() && app.opened.empty() && main.calls.empty());
        return 0;
    }
    if (requested->host == WINDOW_ACTION_HOST) {
        FUZZ_CHECK(!answer && app.created.empty() && app.opened.empty());
        FUZZ_CHECK(main.calls == expected_action(*requested));
    } else if (requested->host == "127.0.0.1" && requested->port == 4317) {
        FUZZ_CHECK(answer != nullptr && app.created.size() == 1 && app.opened.empty() && main.calls.empty());
    } else if (requested->scheme == "http" || requested->scheme == "https" || requested->scheme == "mailto") {
        FUZZ_CHECK(!answer && app.created.empty() && main.calls.empty());
        FUZZ_CHECK(app.opened == std::vector<std::string>{requested->text});
    } else {
        FUZZ_CHECK(!answer && app.created.empty() && app.opened.empty() && main.calls.empty());
    }
    return 0;
}
