// Serving the built-in pages from this module: the shared page server (the pages are stored
// uncompressed for Windows, so no Brotli decoder) with a nonce from the system's random source,
// shaped as the HTTP response that the engine is handed.
#pragma once

#include "webview/builtin_page_server.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::webview::win32 {

struct BuiltinResponse {
    int status = 200;
    std::string reason;
    // "Name: value" lines separated by CRLF, as the engine takes them.
    std::string headers;
    std::string body;
};

// A fresh nonce for one load, in Base64; empty when the system has no random bytes to give.
std::optional<std::string> fresh_nonce();

// The answer to a request for `url` at the shell's own origin: the page with a fresh nonce and
// its policy, or an error status. Every answer carries a Content-Security-Policy header.
BuiltinResponse respond_with_builtin_page(const BuiltinPages& pages, std::string_view url);

// The path of a URL at the shell's own origin ("/index.html"), without query or fragment;
// empty when the URL is not at that origin.
std::optional<std::string> builtin_page_path(std::string_view url);

}  // namespace vantrel::webview::win32
