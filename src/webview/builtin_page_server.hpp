// Serving the built-in pages at the shell's own origin, each load with a fresh style nonce: the
// part of it that is the same for every window module.
#pragma once

#include "webview/webview.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::webview {

inline constexpr std::string_view APP_SCHEME = "vantrel-app";
inline constexpr std::string_view APP_ORIGIN = "vantrel-app://localhost";

// Bytes of a nonce: 128 bits.
inline constexpr std::size_t NONCE_BYTES = 16;

struct ServedPage {
    std::string body;
    std::string mime_type;
    std::string content_security_policy;
};

// Decodes a Brotli-compressed page; nothing when the bytes are not valid Brotli.
using BrotliDecoder = std::optional<std::string> (*)(std::span<const std::uint8_t> compressed);

// The page at `path` ("/index.html") in the clear, with `nonce` in its style element and in the
// policy, whose script directive also lists the page's script hashes. Empty when there is no such
// page, or it is stored compressed and cannot be decoded (a null decoder decodes nothing).
std::optional<ServedPage> serve_builtin_page(const BuiltinPages& pages, std::string_view path,
                                             std::string_view nonce, BrotliDecoder decode_brotli);

// The policy with the hash sources added to script-src and the nonce to style-src.
std::string policy_for_page(std::string_view base_policy, std::span<const std::string_view> script_hashes,
                            std::string_view nonce);

// Standard Base64 with padding, the form a CSP nonce source takes.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace vantrel::webview
