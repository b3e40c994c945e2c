#include "webview/gtk/builtin_pages.hpp"

#include <brotli/decode.h>
#include <glib.h>
#include <sys/random.h>

#include <array>

namespace vantrel::webview::gtk {

namespace {

std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    std::array<std::uint8_t, 16384> chunk;
    for (;;) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                    &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

// 128 random bits from the kernel, in Base64.
std::optional<std::string> fresh_nonce() {
    std::array<unsigned char, 16> bytes;
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
    std::unique_ptr<gchar, decltype(&g_free)> text(g_base64_encode(bytes.data(), bytes.size()), g_free);
    return std::string(text.get());
}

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

}  // namespace

std::string policy_for_page(std::string_view base_policy, std::span<const std::string_view> script_hashes,
                            std::string_view nonce) {
    std::string hashes;
    for (auto hash : script_hashes) hashes += (hashes.empty() ? "" : " ") + std::string(hash);
    std::string policy(base_policy);
    if (!hashes.empty()) policy = add_to_directive(std::move(policy), "script-src", hashes);
    return add_to_directive(std::move(policy), "style-src", "'nonce-" + std::string(nonce) + "'");
}

std::optional<ServedPage> serve_builtin_page(const BuiltinPages& pages, std::string_view path) {
    for (const auto& page : pages.pages) {
        if (page.path != path) continue;
        auto body = decompress(page.brotli);
        auto nonce = fresh_nonce();
        if (!body || !nonce) return std::nullopt;
        for (std::size_t at = body->find(pages.style_nonce_placeholder); at != std::string::npos;
             at = body->find(pages.style_nonce_placeholder, at + nonce->size()))
            body->replace(at, pages.style_nonce_placeholder.size(), *nonce);
        return ServedPage{std::move(*body), std::string(page.mime_type),
                          policy_for_page(pages.content_security_policy, page.script_hashes, *nonce)};
    }
    return std::nullopt;
}

}  // namespace vantrel::webview::gtk
