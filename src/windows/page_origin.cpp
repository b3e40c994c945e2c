#include "windows/page_origin.hpp"

#include "url/whatwg_url.hpp"

#include <optional>

namespace vantrel {

namespace {

constexpr std::string_view LOCAL_SERVER_ORIGIN = "http://127.0.0.1:4317";

// The port of an http address on 127.0.0.1 (none when it names none), or nothing for any other.
std::optional<std::optional<std::uint16_t>> local_http_port(std::string_view address) {
    auto parsed = url::parse(address);
    if (!parsed || parsed->scheme != "http" || parsed->host != "127.0.0.1") return std::nullopt;
    return parsed->port;
}

}  // namespace

bool is_local_server_page(std::string_view url) {
    return local_http_port(url).has_value();
}

bool is_local_server_origin(std::string_view url) {
    return url::same_origin(url, LOCAL_SERVER_ORIGIN);
}

}  // namespace vantrel
