// The URL parser on any text. A URL it accepts serialises to visible ASCII that reads back
// as the same URL (every component, not only the text), whose parts show in that text where the
// serialiser puts them, and whose host is in the form the standard leaves a host of its scheme in.
// Whether the parser reads each text as the standard does is checked against an outside reader
// by tests/fuzz/url_compare.mjs.
#include "fuzz/fuzz_check.hpp"
#include "url/whatwg_url.hpp"

#include <algorithm>

namespace {

using vantrel::url::Url;

bool visible_ascii(char c) { return c > 0x20 && c < 0x7F; }

bool same_url(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

std::optional<std::uint16_t> default_port(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = vantrel::url::parse(vantrel::fuzz::as_text(data, size));
    if (!parsed) return 0;
    const Url& url = *parsed;
    const std::string href = url.serialize();

    // Every other byte is percent-encoded; only an opaque path ("javascript:a b") keeps spaces.
    const bool opaque_path = !url.host && !url.path.starts_with('/');
    FUZZ_CHECK(std::ranges::all_of(href, [&](char c) { return visible_ascii(c) || (c == ' ' && opaque_path); }));
    auto again = vantrel::url::parse(href);
    FUZZ_CHECK(again && same_url(*again, url));

    // The parts, in the serialiser's order.
    FUZZ_CHECK(href.starts_with(url.scheme + ":"));
    FUZZ_CHECK(!url.scheme.empty() && std::ranges::none_of(url.scheme, [](char c) { return c >= 'A' && c <= 'Z'; }));
    if (url.query) FUZZ_CHECK(href.find("?" + *url.query) != std::string::npos);
    if (url.fragment) FUZZ_CHECK(href.ends_with("#" + *url.fragment));
    FUZZ_CHECK(!url.path.empty() || !url.is_special());
    FUZZ_CHECK(url.host || (url.username.empty() && url.password.empty() && !url.port));
    if (url.port) FUZZ_CHECK(url.port != default_port(url.scheme) && url.host && !url.host->empty());

    // A special URL's host is a domain in lower case, an IPv4 address or an IPv6 literal; a file
    // URL's may be empty, never "localhost".
    if (url.is_special()) {
        FUZZ_CHECK(url.host.has_value());
        FUZZ_CHECK(!url.host->empty() || url.scheme == "file");
        FUZZ_CHECK(url.scheme != "file" || *url.host != "localhost");
        FUZZ_CHECK(std::ranges::none_of(*url.host, [](char c) { return (c >= 'A' && c <= 'Z') || c == '%'; }));
    }
    return 0;
}
