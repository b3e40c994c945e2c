// The loading page as the window module serves it: the whole page, a fresh style nonce per load,
// and a policy that admits exactly the page's own two inline scripts.
#include "config/shell_config.hpp"
#include "webview/gtk/builtin_pages.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <regex>

namespace vantrel {
namespace {

using webview::gtk::serve_builtin_page;

// SHA-256 of the text, in Base64, computed here independently of the build tool.
std::string sha256_base64(const std::string& text) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest, length);
    std::string result(encoded);
    g_free(encoded);
    return result;
}

std::vector<std::string> inline_scripts(const std::string& page) {
    std::vector<std::string> scripts;
    for (std::size_t at = page.find("<script>"); at != std::string::npos; at = page.find("<script>", at + 1)) {
        std::size_t end = page.find("</script>", at);
        scripts.push_back(page.substr(at + 8, end - at - 8));
    }
    return scripts;
}

std::string nonce_of(const std::string& policy) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(policy, match, std::regex("'nonce-([A-Za-z0-9+/=]+)'")));
    return match.size() > 1 ? match[1].str() : "";
}

TEST(BuiltinPages, ServesTheLoadingPageWithItsScriptsAdmittedByHash) {
    auto page = serve_builtin_page(shell_config().pages, "/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->mime_type, "text/html");
    EXPECT_NE(page->body.find("<title>Vantrel</title>"), std::string::npos);
    EXPECT_NE(page->body.find("https://" VANTREL_WINDOW_ACTION_HOST "/"), std::string::npos);
    EXPECT_EQ(page->body.find("@WINDOW_ACTION_HOST@"), std::string::npos);

    auto scripts = inline_scripts(page->body);
    ASSERT_EQ(scripts.size(), 2u);
    const std::string nonce = nonce_of(page->content_security_policy);
    EXPECT_EQ(page->content_security_policy,
              "default-src 'self'; connect-src 'self' http://127.0.0.1:4317; "
              "style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "'; "
              "script-src 'self' 'unsafe-inline' 'sha256-" + sha256_base64(scripts[0]) + "' 'sha256-" +
                  sha256_base64(scripts[1]) + "'");
    EXPECT_NE(page->body.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
    EXPECT_EQ(page->body.find(std::string(shell_config().pages.style_nonce_placeholder)), std::string::npos);
}

TEST(BuiltinPages, EveryLoadGetsAFreshNonce) {
    auto first = serve_builtin_page(shell_config().pages, "/index.html");
    auto second = serve_builtin_page(shell_config().pages, "/index.html");
    ASSERT_TRUE(first && second);
    const std::string a = nonce_of(first->content_security_policy);
    const std::string b = nonce_of(second->content_security_policy);
    EXPECT_GE(a.size(), 22u);  // at least 128 bits
    EXPECT_NE(a, b);
}

TEST(BuiltinPages, UnknownPathsAreNotServed) {
    for (const char* path : {"/", "/index.htm", "/INDEX.HTML", "/../index.html", "index.html"})
        EXPECT_FALSE(serve_builtin_page(shell_config().pages, path).has_value()) << path;
}

}  // namespace
}  // namespace vantrel
