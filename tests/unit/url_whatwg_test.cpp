// Absolute URLs as the WHATWG URL standard reads them, on a table of the inputs where lenient
// parsers and the standard part ways.
#include "url/whatwg_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

struct Parsed {
    const char* input;
    const char* href;
    const char* host;  // nullptr: no host
    std::optional<std::uint16_t> port;
    const char* path;
};

TEST(WhatwgUrl, ReadsAbsoluteUrlsAsTheStandardDoes) {
    const Parsed cases[] = {
        // Scheme and host in lower case; default ports dropped, others kept.
        {"HTTP://EXAMPLE.COM/a", "http://example.com/a", "example.com", {}, "/a"},
        {"http://ExAmPle.CoM:4317", "http://example.com:4317/", "example.com", 4317, "/"},
        {"http://example.com:80/", "http://example.com/", "example.com", {}, "/"},
        {"https://example.com:443/x", "https://example.com/x", "example.com", {}, "/x"},
        {"http://example.com:0080/", "http://example.com/", "example.com", {}, "/"},
        {"https://example.com:80/", "https://example.com:80/", "example.com", 80, "/"},
        {"http://127.0.0.1:4317/?window=k", "http://127.0.0.1:4317/?window=k", "127.0.0.1", 4317, "/"},
        {"http://example.com:/", "http://example.com/", "example.com", {}, "/"},  // empty port
        // Userinfo is not part of the host.
        {"http://user:pass@127.0.0.1:4317/", "http://user:pass@127.0.0.1:4317/", "127.0.0.1", 4317, "/"},
        {"http://a@b@c/", "http://a%40b@c/", "c", {}, "/"},
        // IPv6 literals, compressed.
        {"http://[::1]:4317/", "http://[::1]:4317/", "[::1]", 4317, "/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "[::1]", {}, "/"},
        {"http://[2001:DB8::FF00:42:8329]/", "http://[2001:db8::ff00:42:8329]/", "[2001:db8::ff00:42:8329]", {}, "/"},
        {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/", "[1::2:0:0:3:0]", {}, "/"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]", {}, "/"},
        // Percent-encoded hosts are decoded; IPv4 in every form the standard takes.
        {"http://%31%32%37.0.0.1:4317/", "http://127.0.0.1:4317/", "127.0.0.1", 4317, "/"},
        {"https://vantrel-shell%2Einvalid/close", "https://vantrel-shell.invalid/close", "vantrel-shell.invalid", {}, "/close"},
        {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", {}, "/"},
        {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", {}, "/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1", {}, "/"},
        {"http://127.1/", "http://127.0.0.1/", "127.0.0.1", {}, "/"},
        {"http://127.0.0.1./", "http://127.0.0.1/", "127.0.0.1", {}, "/"},
        {"http://0x/", "http://0.0.0.0/", "0.0.0.0", {}, "/"},
        // A ";" ends nothing: it is part of the host.
        {"http://127.0.0.1;/", "http://127.0.0.1;/", "127.0.0.1;", {}, "/"},
        {"http://127.0.0.1;.example.com/", "http://127.0.0.1;.example.com/", "127.0.0.1;.example.com", {}, "/"},
        // Other schemes keep their host as written, escapes and case included.
        {"vantrel-app://%6cocalhost/index.html", "vantrel-app://%6cocalhost/index.html", "%6cocalhost", {}, "/index.html"},
        {"vantrel-app://LOCALHOST/x", "vantrel-app://LOCALHOST/x", "LOCALHOST", {}, "/x"},
        {"foo://h", "foo://h", "h", {}, ""},
        {"foo:///x", "foo:///x", "", {}, "/x"},
        // Backslashes are slashes in special URLs, and any number of them lead to the host.
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b", "example.com", {}, "/a/b"},
        {"HTTP:/\\/example.com", "http://example.com/", "example.com", {}, "/"},
        {"http:example.com/x", "http://example.com/x", "example.com", {}, "/x"},
        // C0 controls and spaces around the text go; tabs and newlines inside go too.
        {"  \t\x01http://example.com/ \n \x1f", "http://example.com/", "example.com", {}, "/"},
        {"ht\ttp://exa\nmple.com/p\rath", "http://example.com/path", "example.com", {}, "/path"},
        // Dot segments are resolved; escapes elsewhere stay.
        {"http://h/a/./b/../c", "http://h/a/c", "h", {}, "/a/c"},
        {"http://h/%2e%2E/x/.", "http://h/x/", "h", {}, "/x/"},
        {"http://h/clos%65", "http://h/clos%65", "h", {}, "/clos%65"},
        {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/", nullptr, {}, "//not-a-host/"},
        // Spaces and quotes are escaped by part.
        {"http://h/a b?c d'#e f", "http://h/a%20b?c%20d%27#e%20f", "h", {}, "/a%20b"},
        {"foo://h/?c'd", "foo://h/?c'd", "h", {}, "/"},
        // Opaque paths and files.
        {"mailto:someone@example.com", "mailto:someone@example.com", nullptr, {}, "someone@example.com"},
        {"about:blank", "about:blank", nullptr, {}, "blank"},
        {"javascript:alert(1)", "javascript:alert(1)", nullptr, {}, "alert(1)"},
        {"file:///etc/hostname", "file:///etc/hostname", "", {}, "/etc/hostname"},
        {"file://localhost/x", "file:///x", "", {}, "/x"},
        {"file://Server/share", "file://server/share", "server", {}, "/share"},
        // A drive letter that begins a file URL's path is written "C:", and ".." stops at it.
        {"file:///C|/x", "file:///C:/x", "", {}, "/C:/x"},
        {"file:///C:/..", "file:///C:/", "", {}, "/C:/"},
        {"file:/c|/a/../..", "file:///c:/", "", {}, "/c:/"},
        {"file:C|", "file:///C:", "", {}, "/C:"},
        {"file://C:/x", "file:///C:/x", "", {}, "/C:/x"},
        {"file:\\\\C|\\x", "file:///C:/x", "", {}, "/C:/x"},
        {"file://host/C|/x", "file://host/C:/x", "host", {}, "/C:/x"},
        {"file:///a/../C|/x", "file:///C:/x", "", {}, "/C:/x"},
        {"file:///x/C|/..", "file:///x/", "", {}, "/x/"},
        {"file:///C:]/..", "file:///", "", {}, "/"},
        {"file:///u:@h/../x", "file:///x", "", {}, "/x"},
        {"foo:///C|/..", "foo:///", "", {}, "/"},
        // Every dot segment goes, also after one that only begins with a dot; "^" is escaped.
        {"http://h/x/.a/../c", "http://h/x/c", "h", {}, "/x/c"},
        {"foo://h/..", "foo://h/", "h", {}, "/"},
        {"foo:/..", "foo:/", nullptr, {}, "/"},
        {"http://h/a^b", "http://h/a%5Eb", "h", {}, "/a%5Eb"},
        // A Punycode label that decodes to non-ASCII text stays in its ASCII form.
        {"http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/", "xn--bcher-kva.example", {}, "/"},
        {"http://XN--ZCA.xn--ls8h/", "http://xn--zca.xn--ls8h/", "xn--zca.xn--ls8h", {}, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = url::parse(c.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->serialize(), c.href);
        EXPECT_EQ(url->host, c.host ? std::optional<std::string>(c.host) : std::nullopt);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        // The serialised form reads back as itself.
        auto again = url::parse(url->serialize());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->serialize(), c.href);
    }
}

TEST(WhatwgUrl, QueryFragmentAndCredentialsAreSeparated) {
    auto url = url::parse("https://u:p@h:8080/p?q=1#f?g");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "u");
    EXPECT_EQ(url->password, "p");
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "f?g");
    auto bare = url::parse("http://h/");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->query, std::nullopt);
    EXPECT_EQ(bare->fragment, std::nullopt);
    EXPECT_EQ(url::parse("http://h/?#")->query, "");
}

// Every origin check of the shell goes through this one comparison: a host is the engine's reading
// of it, so an opaque host in another case, or one that differs only in an escape, is another origin.
TEST(WhatwgUrl, SameOriginReadsHostsAsTheEngineDoes) {
    struct Case {
        const char* address;
        const char* origin;
        bool same;
    };
    const Case cases[] = {
        {"vantrel-app://localhost/index.html?busy=1#x", "vantrel-app://localhost", true},
        {"vantrel-app://localhost", "vantrel-app://localhost", true},
        {"VANTREL-APP://localhost/index.html", "vantrel-app://localhost", true},  // schemes fold
        {"VANTREL-APP://LOCALHOST/index.html", "vantrel-app://localhost", false},  // opaque host keeps its case
        {"vantrel-app://LocalHost/", "vantrel-app://localhost", false},
        {"vantrel-app://localhost%2E/", "vantrel-app://localhost", false},
        {"vantrel-app://localhost./", "vantrel-app://localhost", false},
        {"vantrel-app://localhost.evil.example/index.html", "vantrel-app://localhost", false},
        {"vantrel-app://evil.example/vantrel-app://localhost/", "vantrel-app://localhost", false},
        {"vantrel-app://localhost:8080/index.html", "vantrel-app://localhost", false},
        {"vantrel-apps://localhost/index.html", "vantrel-app://localhost", false},
        {"vantrel-app:localhost/index.html", "vantrel-app://localhost", false},  // no host at all
        {"HTTP://127.0.0.1:4317/x", "http://127.0.0.1:4317", true},  // a special host is read to ASCII
        {"http://127.1:4317/", "http://127.0.0.1:4317", true},
        {"http://0x7f.0.0.1:4317/?window=k", "http://127.0.0.1:4317", true},
        {"http://127.0.0.1/", "http://127.0.0.1:4317", false},
        {"http://127.0.0.1:80/", "http://127.0.0.1", true},  // the default port is no port
        {"https://127.0.0.1:4317/", "http://127.0.0.1:4317", false},
        {"http://[::1]:4317/", "http://127.0.0.1:4317", false},
        {"http://127.0.0.1;.x:4317/", "http://127.0.0.1:4317", false},
        {"file:///index.html", "file:///index.html", false},  // opaque: never the same
        {"about:blank", "about:blank", false},
        {"", "vantrel-app://localhost", false},
        {"not a url", "vantrel-app://localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " at " + c.origin);
        EXPECT_EQ(url::same_origin(c.address, c.origin), c.same);
        EXPECT_EQ(url::same_origin(c.origin, c.address), c.same);
    }
}

TEST(WhatwgUrl, RejectsWhatTheStandardRejects) {
    const char* failures[] = {
        "",
        "not a url",
        "1http://x/",
        "/relative/path",
        "http://",
        "http:",
        "http://:4317/",
        "http://user@/",
        "foo://user@/",
        "foo://:8/",
        "http://exa mple.com/",
        "http://ex%00ample/",
        "http://exa%2fmple/",
        "http://%zz/",
        "http://a<b/",
        "http://host:65536/",
        "http://host:12a/",
        "http://host:-1/",
        "http://256.0.0.1/",
        "http://1.2.3.4.5/",
        "http://09.1/",
        "http://4294967296/",
        "http://[::1/",
        "http://[::1]x/",
        "http://[1::2::3]/",
        "http://[1:2:3:4:5:6:7:8:9]/",
        "http://[::1.2.3.256]/",
        "http://[:1]/",
        "foo://ho^st/",
        "foo://h\\a",
        // Internationalised hosts are not taken to ASCII here (the engine hands over ASCII).
        "http://b\xc3\xbc" "cher.example/",
        "http://b%C3%BCcher.example/",
        // An xn-- label that is not Punycode of a non-ASCII label.
        "http://xn--/",
        "http://a.XN--/",
        "file://xn--/",
        "http://xn--abc-/",
        "http://xn--0/",
        "http://xn--99999999/",
        "http://xn--xn--ab-8ya/",  // decodes to "xn--abü"
    };
    for (const char* input : failures) EXPECT_FALSE(url::parse(input).has_value()) << input;
}

TEST(WhatwgUrl, FormUrlencodedPairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::pair<const char*, Pairs> cases[] = {
        {"", {}},
        {"v=20", {{"v", "20"}}},
        {"a=1&&b", {{"a", "1"}, {"b", ""}}},
        {"%76=5&v=6", {{"v", "5"}, {"v", "6"}}},
        {"n=+3%2B", {{"n", " 3+"}}},
        {"x=%zz%4", {{"x", "%zz%4"}}},
        {"=x&y==", {{"", "x"}, {"y", "="}}},
    };
    for (const auto& [query, pairs] : cases) EXPECT_EQ(url::parse_form_urlencoded(query), pairs) << query;
}

}  // namespace
}  // namespace vantrel
