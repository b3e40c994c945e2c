#include "webview/builtin_page_server.hpp"

namespace vantrel::webview {

namespace {

// Appends `sources` to the directive `name` of the policy.
std::string add_to_directive(std::string policy, std::string_view name, std::string_view sources) {
    std::string key = std::string(name) + " ";
    std::size_t at = policy.find(key);
    if (at == std::string::npos) return policy + "; " + key + std::string(sources);
    std::size_t end = policy.find(';', at);
    if (end == std::string::npos) end = policy.size();
    policy.insert(end, " " + std::string(sources));
    return policy;
}

std::optional<std::string> stored_page_text(const BuiltinPage& page, BrotliDecoder decode_brotli) {
    switch (page.encoding) {
        case ContentEncoding::identity:
            return std::string(reinterpret_cast<const char*>(page.content.data()), page.content.size());
        case ContentEncoding::brotli:
            if (decode_brotli == nullptr) return std::nullopt;
            return decode_brotli(page.content);
    }
    return std::nullopt;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                    (left > 1 ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0U) |
                                    (left > 2 ? static_cast<std::uint32_t>(bytes[i + 2]) : 0U);
        text += ALPHABET[group >> 18 & 63];
        text += ALPHABET[group >> 12 & 63];
        text += left > 1 ? ALPHABET[group >> 6 & 63] : '=';
        text += left > 2 ? ALPHABET[group & 63] : '=';
    }
    return text;
}

std::string policy_for_page(std::string_view base_policy, std::span<const std::string_view> script_hashes,
                            std::string_view nonce) {
    std::string hashes;
    for (auto hash : script_hashes) hashes += (hashes.empty() ? "" : " ") + std::string(hash);
    std::string policy(base_policy);
    if (!hashes.empty()) policy = add_to_directive(std::move(policy), "script-src", hashes);
    return add_to_directive(std::move(policy), "style-src", "'nonce-" + std::string(nonce) + "'");
}

std::optional<ServedPage> serve_builtin_page(const BuiltinPages& pages, std::string_view path,
                                             std::string_view nonce, BrotliDecoder decode_brotli) {
    for (const auto& page : pages.pages) {
        if (page.path != path) continue;
        auto body = stored_page_text(page, decode_brotli);
        if (!body) return std::nullopt;
        for (std::size_t at = body->find(pages.style_nonce_placeholder); at != std::string::npos;
             at = body->find(pages.style_nonce_placeholder, at + nonce.size()))
            body->replace(at, pages.style_nonce_placeholder.size(), nonce);
        return ServedPage{std::move(*body), std::string(page.mime_type),
                          policy_for_page(pages.content_security_policy, page.script_hashes, nonce)};
    }
    return std::nullopt;
}

}  // namespace vantrel::webview
