// The loading page, taken into the program at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantrel::loading_page {

inline constexpr std::string_view PATH = "/index.html";
inline constexpr std::string_view NONCE_PLACEHOLDER = "__VANTREL_STYLE_NONCE__";

extern const std::size_t uncompressed_size;
// The page as stored: Brotli-compressed where the window module has a decoder, else as it is.
extern const std::span<const std::uint8_t> index_html_content;
extern const bool index_html_is_brotli;
// The CSP hash source ('sha256-…') of each inline script, in document order.
extern const std::span<const std::string_view> index_html_script_hashes;

}  // namespace vantrel::loading_page
