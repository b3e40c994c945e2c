#include "webview/win32/builtin_pages.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstdint>

namespace vantrel::webview::win32 {

namespace {

BuiltinResponse error_response(int status, std::string reason, std::string_view policy) {
    BuiltinResponse response;
    response.status = status;
    response.reason = reason;
    response.headers =
        "Content-Type: text/plain; charset=utf-8\r\nContent-Security-Policy: " + std::string(policy) +
        "\r\nCache-Control: no-store";
    response.body = std::move(reason);
    return response;
}

}  // namespace

std::optional<std::string> fresh_nonce() {
    std::array<std::uint8_t, NONCE_BYTES> bytes{};
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::nullopt;
    return base64_encode(bytes);
}

std::optional<std::string> builtin_page_path(std::string_view url) {
    if (!url.starts_with(APP_ORIGIN)) return std::nullopt;
    std::string_view rest = url.substr(APP_ORIGIN.size());
    if (rest.empty()) return std::string("/");
    // Only the origin itself: "vantrel-app://localhost.example/" is another host.
    if (rest.front() != '/') return std::nullopt;
    return std::string(rest.substr(0, rest.find_first_of("?#")));
}

BuiltinResponse respond_with_builtin_page(const BuiltinPages& pages, std::string_view url) {
    auto path = builtin_page_path(url);
    if (!path) return error_response(404, "Not Found", pages.content_security_policy);
    auto nonce = fresh_nonce();
    if (!nonce) return error_response(500, "Internal Server Error", pages.content_security_policy);
    // The pages are stored for Windows uncompressed; a compressed one is an error, not a guess.
    auto page = serve_builtin_page(pages, *path, *nonce, nullptr);
    if (!page) return error_response(404, "Not Found", pages.content_security_policy);
    BuiltinResponse response;
    response.reason = "OK";
    response.headers = "Content-Type: " + page->mime_type +
                       "; charset=utf-8\r\nContent-Security-Policy: " + page->content_security_policy +
                       "\r\nCache-Control: no-store";
    response.body = std::move(page->body);
    return response;
}

}  // namespace vantrel::webview::win32
