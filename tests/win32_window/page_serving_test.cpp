// What the module gives the engine for the shell's own pages and the page-command bridge: the
// responses with their policy and per-load nonce, the bridge's messages, and the environment's
// options that register the shell's scheme.
#include "webview/win32/builtin_pages.hpp"
#include "webview/win32/environment_options.hpp"
#include "webview/win32/page_command_bridge.hpp"
#include "webview/win32/web_view_requests.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>

namespace vantrel {
namespace {

using namespace webview::win32;

constexpr std::string_view PAGE =
    "<!doctype html><style nonce=\"@NONCE@\">body{}</style><script>one()</script><p>Vantrel</p>";
constexpr std::array<std::string_view, 1> HASHES{"'sha256-abc='"};

webview::BuiltinPages test_pages() {
    static const std::array<webview::BuiltinPage, 1> pages{{{
        .path = "/index.html",
        .mime_type = "text/html",
        .content = {reinterpret_cast<const std::uint8_t*>(PAGE.data()), PAGE.size()},
        .encoding = webview::ContentEncoding::identity,
        .script_hashes = HASHES,
    }}};
    return {.content_security_policy = "default-src 'self'; style-src 'self'; script-src 'self'",
            .style_nonce_placeholder = "@NONCE@",
            .pages = pages};
}

std::string header(const BuiltinResponse& response, const std::string& name) {
    const std::string prefix = name + ": ";
    std::size_t at = 0;
    while (at < response.headers.size()) {
        std::size_t end = response.headers.find("\r\n", at);
        if (end == std::string::npos) end = response.headers.size();
        std::string line = response.headers.substr(at, end - at);
        if (line.starts_with(prefix)) return line.substr(prefix.size());
        at = end + 2;
    }
    return {};
}

TEST(BuiltinPageResponse, ServesThePageWithItsPolicyAndAFreshNonceEachTime) {
    const auto first = respond_with_builtin_page(test_pages(), "vantrel-app://localhost/index.html?down=1#x");
    const auto second = respond_with_builtin_page(test_pages(), "vantrel-app://localhost/index.html");
    for (const auto* response : {&first, &second}) {
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(header(*response, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(header(*response, "Cache-Control"), "no-store");
        std::smatch nonce;
        ASSERT_TRUE(std::regex_search(response->body, nonce, std::regex("nonce=\"([A-Za-z0-9+/]{22}==)\"")))
            << response->body;
        const std::string policy = header(*response, "Content-Security-Policy");
        EXPECT_NE(policy.find("style-src 'self' 'nonce-" + nonce[1].str() + "'"), std::string::npos)
            << policy;
        EXPECT_NE(policy.find("script-src 'self' 'sha256-abc='"), std::string::npos) << policy;
    }
    EXPECT_NE(first.body, second.body);
}

TEST(BuiltinPageResponse, AnythingElseIsNotFoundAndStillUnderThePolicy) {
    for (std::string_view url :
         {"vantrel-app://localhost/other.html", "vantrel-app://localhost.example/index.html",
          "vantrel-app://localhost", "https://localhost/index.html"}) {
        SCOPED_TRACE(url);
        const auto response = respond_with_builtin_page(test_pages(), url);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(header(response, "Content-Security-Policy"), test_pages().content_security_policy);
        EXPECT_EQ(response.body.find("Vantrel"), std::string::npos);
    }
}

TEST(BuiltinPageResponse, NoncesAre128RandomBits) {
    auto one = fresh_nonce();
    auto two = fresh_nonce();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->size(), 24u);
    EXPECT_NE(*one, *two);
}

TEST(PageCommandBridge, ReadsOnlyItsOwnCalls) {
    struct Case {
        std::string_view message;
        std::optional<BridgeCall> call;
    };
    const Case cases[] = {
        {"vantrel:4f2a-9c:startup_error", BridgeCall{"4f2a-9c", "startup_error"}},
        {"vantrel:1:restart_server", BridgeCall{"1", "restart_server"}},
        {"vantrel:1:", BridgeCall{"1", ""}},  // a command that is not a text
        {"vantrel:7:with:colon", BridgeCall{"7", "with:colon"}},
        {"vantrel::startup_error", std::nullopt},  // no id
        {"vantrel:a b:startup_error", std::nullopt},
        {"vantrel:1\"}:x", std::nullopt},
        {"vantrel:12345678901234567890123456789012345678901234567890123456789012345:x", std::nullopt},
        {"startup_error", std::nullopt},
        {"{\"vantrel\":1}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto call = parse_bridge_message(c.message);
        ASSERT_EQ(call.has_value(), c.call.has_value());
        if (!call) continue;
        EXPECT_EQ(call->id, c.call->id);
        EXPECT_EQ(call->command, c.call->command);
    }
}

TEST(PageCommandBridge, AnswersAreJson) {
    EXPECT_EQ(bridge_resolution("a-1", "Vantrel could not start: \"x\"\\\n\x01"),
              R"({"vantrel":"a-1","ok":true,"value":"Vantrel could not start: \"x\"\\\n\u0001"})");
    EXPECT_EQ(bridge_resolution("a-1", std::nullopt), R"({"vantrel":"a-1","ok":true,"value":null})");
    EXPECT_EQ(bridge_rejection("7", "Vantrel is already restarting."),
              R"({"vantrel":"7","ok":false,"error":"Vantrel is already restarting."})");
    EXPECT_EQ(json_string("caf\xc3\xa9 \xe2\x80\xa6"), "\"caf\xc3\xa9 \xe2\x80\xa6\"");
}

TEST(PageCommandBridge, TheScriptOffersTheCallTheBuiltInPagesMake) {
    const std::string_view script = page_command_bridge_script();
    EXPECT_NE(script.find("messageHandlers"), std::string_view::npos);
    EXPECT_NE(script.find("chrome.webview"), std::string_view::npos);
    EXPECT_NE(script.find("\"vantrel:\""), std::string_view::npos);
}

TEST(EnvironmentOptions, CarryTheArgumentsAndTheShellsScheme) {
    auto options =
        make_environment_options(L"--a --b", L"131.0.1.2", {CustomScheme{L"vantrel-app", true, true, {}}});
    ASSERT_TRUE(options);
    LPWSTR text = nullptr;
    ASSERT_EQ(options->get_AdditionalBrowserArguments(&text), S_OK);
    EXPECT_STREQ(text, L"--a --b");
    ::CoTaskMemFree(text);
    ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&text), S_OK);
    EXPECT_STREQ(text, L"131.0.1.2");
    ::CoTaskMemFree(text);

    auto with_schemes = options.query<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4);
    ASSERT_TRUE(with_schemes);
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
    ASSERT_EQ(with_schemes->GetCustomSchemeRegistrations(&count, &registrations), S_OK);
    ASSERT_EQ(count, 1u);
    auto scheme = ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(registrations[0]);
    ::CoTaskMemFree(registrations);
    ASSERT_EQ(scheme->get_SchemeName(&text), S_OK);
    EXPECT_STREQ(text, L"vantrel-app");
    ::CoTaskMemFree(text);
    BOOL flag = FALSE;
    EXPECT_EQ(scheme->get_TreatAsSecure(&flag), S_OK);
    EXPECT_TRUE(flag);
    EXPECT_EQ(scheme->get_HasAuthorityComponent(&flag), S_OK);
    EXPECT_TRUE(flag);
    // The options answer for no interface they do not implement.
    EXPECT_FALSE(options.query<ICoreWebView2EnvironmentOptions2>(IID_ICoreWebView2EnvironmentOptions2));
}

}  // namespace
}  // namespace vantrel
