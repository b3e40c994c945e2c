#include "windows/deep_links.hpp"

#include "windows/navigation.hpp"
#include "windows/page_origin.hpp"
#include "windows/page_recovery.hpp"
#include "windows/script_literal.hpp"

#include <algorithm>
#include <array>

namespace vantrel {

namespace {

constexpr std::string_view MAIN_LABEL = "main";
constexpr std::array<std::string_view, 7> LINK_KINDS{"run",  "task",  "work",   "main",
                                                     "room", "inbox", "notices"};

bool is_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

// The link that one argument carries, or nothing.
std::optional<DeepLink> parse_open_link(std::string_view argument) {
    if (!argument.starts_with(OPEN_LINK_PREFIX)) return std::nullopt;
    std::string_view rest = argument.substr(OPEN_LINK_PREFIX.size());
    // "vantrel://openfoo" is some other text, not a link with kind "foo".
    if (!rest.empty() && rest.front() != '/') return std::nullopt;

    const auto first = rest.find_first_not_of('/');
    rest = first == std::string_view::npos ? std::string_view{}
                                           : rest.substr(first, rest.find_last_not_of('/') - first + 1);

    std::string_view kind = rest;
    std::string_view id;
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        kind = rest.substr(0, slash);
        id = rest.substr(slash + 1);
        // A third segment, also an empty one between two slashes.
        if (id.find('/') != std::string_view::npos) return std::nullopt;
    }

    // The kind is empty only for a bare prefix (or one followed by slashes alone): the slashes at
    // the start are gone, so "/task//x" cannot start with an empty kind; it has three segments.
    if (!kind.empty() && std::ranges::find(LINK_KINDS, kind) == LINK_KINDS.end()) return std::nullopt;
    if (id.size() > MAXIMUM_LINK_ID_BYTES || !std::ranges::all_of(id, is_id_character)) return std::nullopt;
    return DeepLink{std::string(kind), std::string(id)};
}

}  // namespace

std::optional<DeepLink> extract_open_link(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (auto link = parse_open_link(arguments[i])) return link;
    return std::nullopt;
}

std::string link_script(const DeepLink& link) {
    std::string fragment = "#/" + link.kind;
    if (!link.id.empty()) fragment += "/" + link.id;
    return "window.__vantrelOpenLink ? window.__vantrelOpenLink(" + script_literal(link.kind) + ", " +
           script_literal(link.id) + ") : (location.hash = " + script_literal(fragment) + ")";
}

void remember_startup_link(const std::vector<std::string>& arguments) {
    if (auto link = extract_open_link(arguments)) pending_link::replace(std::move(*link));
}

void handle_second_launch(webview::Application& app, std::vector<std::string> arguments,
                          std::string /*cwd*/) {
    // A second launch always brings the window forward, link or not.
    show_main_window(app);

    auto link = extract_open_link(arguments);
    if (!link) return;
    webview::Window* main_window = app.find_window(MAIN_LABEL);
    if (!main_window) return;

    // The document shown, not an address on its way in: the script runs in the document that is
    // there, and one about to be replaced would lose the link. While its page is loaded again
    // after its process died, the window's address names a page that is not there yet: the link
    // waits for it.
    auto url = main_window->document_url();
    if (url && is_local_server_page(*url) && !main_page_recovering()) {
        // The server's page is shown: hand the link over now. A bare prefix only showed the window.
        if (!link->kind.empty()) (void)main_window->run_script(link_script(*link));
        return;
    }
    // The loading page (or an address we cannot read): the next server address carries it.
    pending_link::replace(std::move(*link));
}

}  // namespace vantrel
