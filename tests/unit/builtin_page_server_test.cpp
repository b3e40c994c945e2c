// The part of serving built-in pages that every window module shares: the page in the clear with
// the load's nonce, the policy that admits the page's scripts and that nonce, and Base64.
#include "webview/builtin_page_server.hpp"

#include <gtest/gtest.h>

#include <array>

namespace vantrel {
namespace {

using webview::BuiltinPage;
using webview::BuiltinPages;
using webview::ContentEncoding;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(BuiltinPageServer, Base64OfTheStandardsVectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(webview::base64_encode(bytes_of(plain)), encoded) << plain;
}

TEST(BuiltinPageServer, ServesAStoredPageWithTheNonceInBodyAndPolicy) {
    constexpr std::string_view body = "<style nonce=\"@N@\"></style><style nonce=\"@N@\"></style>";
    const std::array<std::string_view, 2> hashes{"'sha256-a'", "'sha256-b'"};
    const std::array<BuiltinPage, 1> pages{{{.path = "/index.html",
                                             .mime_type = "text/html",
                                             .content = bytes_of(body),
                                             .encoding = ContentEncoding::identity,
                                             .script_hashes = hashes}}};
    const BuiltinPages site{.content_security_policy = "default-src 'self'; script-src 'self'",
                            .style_nonce_placeholder = "@N@",
                            .pages = pages};

    auto page = webview::serve_builtin_page(site, "/index.html", "Tm9uY2U=", nullptr);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->body, "<style nonce=\"Tm9uY2U=\"></style><style nonce=\"Tm9uY2U=\"></style>");
    EXPECT_EQ(page->mime_type, "text/html");
    EXPECT_EQ(page->content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'nonce-Tm9uY2U='");

    EXPECT_FALSE(webview::serve_builtin_page(site, "/other.html", "x", nullptr).has_value());
}

TEST(BuiltinPageServer, ACompressedPageNeedsADecoder) {
    constexpr std::string_view stored = "compressed";
    const std::array<BuiltinPage, 1> pages{
        {{.path = "/p", .mime_type = "text/html", .content = bytes_of(stored), .encoding = ContentEncoding::brotli,
          .script_hashes = {}}}};
    const BuiltinPages site{.content_security_policy = "style-src 'self'", .style_nonce_placeholder = "@N@",
                            .pages = pages};
    EXPECT_FALSE(webview::serve_builtin_page(site, "/p", "n", nullptr).has_value());

    auto decoder = [](std::span<const std::uint8_t> in) -> std::optional<std::string> {
        return "<p>" + std::string(reinterpret_cast<const char*>(in.data()), in.size()) + "</p>";
    };
    auto page = webview::serve_builtin_page(site, "/p", "n", decoder);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->body, "<p>compressed</p>");
    EXPECT_EQ(page->content_security_policy, "style-src 'self' 'nonce-n'");
}

}  // namespace
}  // namespace vantrel
