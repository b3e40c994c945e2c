// Absolute URLs read as the WHATWG URL standard reads them, so that the shell sees the same
// scheme, host and port as the engine does (a host is never "close enough": "127.0.0.1;.x",
// "%6cocalhost" or "vantrel-shell%2Einvalid" are what the standard makes of them, not what a
// lenient parser guesses).
//
// Only absolute URLs are read (there is no base URL). Hosts of special schemes are taken to ASCII
// as the standard does for ASCII input (lower case, percent-decoding, IPv4 numbers in every form
// the standard accepts, IPv6 literals); a host that still holds a non-ASCII character after
// percent-decoding fails to parse: the engine hands over hosts already in their ASCII form, and a
// guessed mapping could only make two different hosts look alike. An "xn--" label must be the
// Punycode of a non-ASCII label; the IDNA tables that say which code points that label may hold are
// not carried here. tests/fuzz/url_differences.mjs lists every known difference from the standard's
// reading, and why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::url {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised: "example.com", "127.0.0.1", "[::1]", "" (empty host)
    std::optional<std::uint16_t> port;  // only when written and not the scheme's default port
    std::string path;                   // serialised: "/a/b", "" or an opaque path such as "a@b.c"
    std::optional<std::string> query;    // without "?"
    std::optional<std::string> fragment;  // without "#"

    bool is_special() const;
    // The URL serialiser's text (href).
    std::string serialize() const;
};

// Nothing when the text is not an absolute URL.
std::optional<Url> parse(std::string_view text);

// Whether two URLs share an origin: the same scheme, host and port, each as the standard reads it
// (a special scheme's host in lower case, an opaque host exactly as written). The standard gives
// a non-special scheme's URLs an opaque origin; the shell's own scheme is served by the engine as
// an origin of scheme, host and port, and is compared the same way. URLs without a host, and file
// URLs, have no origin to share.
bool same_origin(const Url& a, const Url& b);
// The same for two texts; false when either is not an absolute URL.
bool same_origin(std::string_view a, std::string_view b);

// The application/x-www-form-urlencoded parser: name and value pairs, "+" read as a space and
// percent escapes decoded; empty pairs are skipped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// Percent escapes decoded; a "%" that does not start two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace vantrel::url
