// Serving the built-in pages at the shell's own origin, each load with a fresh style nonce.
#pragma once

#include "webview/webview.hpp"

#include <optional>
#include <string>

namespace vantrel::webview::gtk {

inline constexpr std::string_view APP_SCHEME = "vantrel-app";
inline constexpr std::string_view APP_ORIGIN = "vantrel-app://localhost";

struct ServedPage {
    std::string body;
    std::string mime_type;
    std::string content_security_policy;
};

// The page at `path` ("/index.html"), decompressed, with a fresh nonce in its style element and
// in the policy, whose script directive also lists the page's script hashes. Empty when there
// is no such page or it cannot be decompressed.
std::optional<ServedPage> serve_builtin_page(const BuiltinPages& pages, std::string_view path);

// The policy with the hash sources added to script-src and the nonce to style-src.
std::string policy_for_page(std::string_view base_policy, std::span<const std::string_view> script_hashes,
                            std::string_view nonce);

}  // namespace vantrel::webview::gtk
