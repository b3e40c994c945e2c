#include "windows/page_origin.hpp"

#include <glib.h>

#include <memory>
#include <optional>
#include <string>

namespace vantrel {

namespace {

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// The engine hands us serialised addresses; keep their escapes as they are, so that a stray "%"
// in a path or fragment does not make a server page look like something else.
constexpr auto URI_FLAGS = static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED);

// The port of an http address on 127.0.0.1 (-1 when it names none), or nothing for any other.
std::optional<int> local_http_port(std::string_view url) {
    std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(std::string(url).c_str(), URI_FLAGS, nullptr));
    if (!uri) return std::nullopt;
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (!scheme || !host || g_ascii_strcasecmp(scheme, "http") != 0 || std::string_view(host) != "127.0.0.1")
        return std::nullopt;
    return g_uri_get_port(uri.get());
}

}  // namespace

bool is_local_server_page(std::string_view url) {
    return local_http_port(url).has_value();
}

bool is_local_server_origin(std::string_view url) {
    return local_http_port(url) == LOCAL_SERVER_PORT;
}

}  // namespace vantrel
