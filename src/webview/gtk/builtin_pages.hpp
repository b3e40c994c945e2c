// Serving the built-in pages from this module: the shared page server with a Brotli decoder and
// a nonce from the kernel's random source.
#pragma once

#include "webview/builtin_page_server.hpp"

#include <optional>
#include <string_view>

namespace vantrel::webview::gtk {

using webview::APP_ORIGIN;
using webview::APP_SCHEME;
using webview::ServedPage;

// The page at `path` ("/index.html") in the clear, with a fresh nonce in its style element and in
// the policy. Empty when there is no such page or it cannot be decompressed.
std::optional<ServedPage> serve_builtin_page(const BuiltinPages& pages, std::string_view path);

}  // namespace vantrel::webview::gtk
