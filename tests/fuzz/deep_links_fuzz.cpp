// Deep links on a command line: the arguments are the input's texts between NUL bytes. A link
// that is found must follow the link rules, be the first argument that does, survive being
// written out and read again, and reach the server address's fragment unchanged; handed over by a
// second launch while the main window is not on the server's page, it waits for that address.
#include "fuzz/fuzz_check.hpp"
#include "install/install_layout.hpp"
#include "unit/windows_fakes.hpp"
#include "url/whatwg_url.hpp"
#include "windows/deep_links.hpp"
#include "windows/navigation.hpp"
#include "windows/pending_link.hpp"

#include <algorithm>
#include <array>

namespace {

using namespace vantrel;

constexpr std::array<std::string_view, 8> KINDS{"", "run", "task", "work", "main", "room", "inbox", "notices"};

bool id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The rules written out again, one argument at a time.
std::optional<DeepLink> reference_link(std::string_view argument) {
    if (!argument.starts_with(OPEN_LINK_PREFIX)) return std::nullopt;
    std::string_view rest = argument.substr(OPEN_LINK_PREFIX.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    DeepLink link;
    auto slash = rest.find('/');
    link.kind = std::string(rest.substr(0, slash));
    if (slash != std::string_view::npos) {
        link.id = std::string(rest.substr(slash + 1));
        if (link.id.find('/') != std::string::npos || link.id.empty()) return std::nullopt;
    }
    if (std::ranges::find(KINDS, link.kind) == KINDS.end()) return std::nullopt;
    if (link.id.size() > MAXIMUM_LINK_ID_BYTES || !std::ranges::all_of(link.id, id_character)) return std::nullopt;
    return link;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments = fuzz::split_at_nul(fuzz::as_text(data, size));
    arguments.insert(arguments.begin(), "vantrel");
    auto link = extract_open_link(arguments);

    std::optional<DeepLink> expected;
    for (std::size_t i = 1; i < arguments.size() && !expected; ++i) expected = reference_link(arguments[i]);
    FUZZ_CHECK(link == expected);

    // A second launch with these arguments shows the window and, the window being on no server
    // page, keeps the link for the next server address; it runs nothing in the page.
    test::FakeApplication app;
    test::FakeWindow& main = app.add_window("main");
    handle_second_launch(app, arguments, "/");
    FUZZ_CHECK(!main.calls.empty() && main.calls.front() == "show");
    FUZZ_CHECK(std::ranges::none_of(main.calls, [](const std::string& call) { return call.starts_with("script"); }));
    FUZZ_CHECK(pending_link::take() == link);
    if (!link) return 0;

    // Written as a link again, it reads back the same.
    std::string written = std::string(OPEN_LINK_PREFIX) + "/" + link->kind;
    if (!link->id.empty()) written += "/" + link->id;
    FUZZ_CHECK(extract_open_link({"vantrel", written}) == link);

    // The script hands over exactly the kind and the id, as literals that need no escape.
    const std::string script = link_script(*link);
    FUZZ_CHECK(script.find("window.__vantrelOpenLink(\"" + link->kind + "\", \"" + link->id + "\")") !=
               std::string::npos);

    // The server address carries the link in its fragment, and it parses as the engine reads it.
    pending_link::replace(*link);
    InstallLayout layout;
    layout.data_dir = "/nonexistent-vantrel-fuzz-data";
    const std::string address = server_page_url(layout);
    FUZZ_CHECK(!pending_link::take());
    auto parsed = url::parse(address);
    FUZZ_CHECK(parsed && parsed->host == "127.0.0.1" && parsed->port == 4317);
    if (link->kind.empty()) {
        FUZZ_CHECK(!parsed->fragment);
    } else {
        FUZZ_CHECK(parsed->fragment == "/" + link->kind + (link->id.empty() ? "" : "/" + link->id));
    }
    return 0;
}
