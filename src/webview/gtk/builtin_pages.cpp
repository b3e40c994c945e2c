#include "webview/gtk/builtin_pages.hpp"

#include <brotli/decode.h>
#include <sys/random.h>

#include <array>
#include <memory>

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

// Random bits from the kernel, in Base64.
std::optional<std::string> fresh_nonce() {
    std::array<std::uint8_t, NONCE_BYTES> bytes;
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
    return base64_encode(bytes);
}

}  // namespace

std::optional<ServedPage> serve_builtin_page(const BuiltinPages& pages, std::string_view path) {
    auto nonce = fresh_nonce();
    if (!nonce) return std::nullopt;
    return webview::serve_builtin_page(pages, path, *nonce, decompress);
}

}  // namespace vantrel::webview::gtk
