// The main window's navigation policy: which addresses its page may go to by itself, and which
// leave through the external-link rule instead; against a recording stand-in for the window seam.
#include "windows/navigation_policy.hpp"

#include "unit/windows_fakes.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::FakeApplication;

bool ours() {
    return true;
}

TEST(MainWindowNavigation, StaysOnTheShellAndTheServerAndHandsOnWebAndMailAddresses) {
    struct Case {
        std::string url;
        bool allowed;
        bool handed_on;
    };
    const Case cases[] = {
        // The shell's own pages, and the local server's origin with any path, query or fragment.
        {"vantrel-app://localhost/index.html", true, false},
        {"vantrel-app://localhost/index.html?down=1", true, false},
        {"VANTREL-APP://localhost/index.html", true, false},
        {"http://127.0.0.1:4317/", true, false},
        {"http://127.0.0.1:4317/?window=k#/task/abc", true, false},
        {"http://127.0.0.1:4317", true, false},
        {"HTTP://127.0.0.1:4317/x", true, false},
        {"http://0x7f.0.0.1:4317/", true, false},  // the same host as the engine reads it
        // Another host, port or scheme of the same machine is somewhere else.
        {"vantrel-app://other/index.html", false, false},
        {"vantrel-app://localhost:1/index.html", false, false},
        {"http://127.0.0.1/", false, true},
        {"http://127.0.0.1:4318/", false, true},
        {"http://localhost:4317/", false, true},
        {"https://127.0.0.1:4317/", false, true},
        {"http://127.0.0.1:4317@example.com/", false, true},
        {"https://example.com/a?b=c#d", false, true},
        {"mailto:someone@example.com", false, true},
        // Nowhere to go: refused, nothing handed on.
        {"file:///home/user/dropped.txt", false, false},
        {"about:blank", false, false},
        {"data:text/html,hi", false, false},
        {"blob:http://127.0.0.1:4317/0b1c", false, false},
        {"javascript:alert(1)", false, false},
        {"vantrel://open/task/1", false, false},
        {"not a url", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        FakeApplication app;
        EXPECT_EQ(allow_main_window_navigation(app, c.url, ours), c.allowed);
        EXPECT_EQ(app.opened, c.handed_on ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        EXPECT_TRUE(app.created.empty());
    }
}

TEST(MainWindowNavigation, HandsOnTheAddressAsTheParserSerialisesIt) {
    FakeApplication app;
    EXPECT_FALSE(allow_main_window_navigation(app, "HTTPS://Example.COM/a b", ours));
    EXPECT_EQ(app.opened, std::vector<std::string>{"https://example.com/a%20b"});
}

// While another user's program holds the server's port, the window goes nowhere near it (the
// loading page leaves for anything that answers) and its page says why; nothing is handed on.
TEST(MainWindowNavigation, NeverGoesToAServerPortThatIsNotOurs) {
    for (const char* url : {"http://127.0.0.1:4317/", "http://127.0.0.1:4317/?window=k"}) {
        SCOPED_TRACE(url);
        FakeApplication app;
        auto& main = app.add_window("main");
        EXPECT_FALSE(allow_main_window_navigation(app, url, [] { return false; }));
        EXPECT_TRUE(app.opened.empty());
        EXPECT_EQ(main.calls, std::vector<std::string>{"script showError(\"Port 4317 is in use by another user's "
                                                       "program. Vantrel cannot start until it is free.\")"});
    }
    // The shell's own pages do not depend on it.
    FakeApplication app;
    EXPECT_TRUE(allow_main_window_navigation(app, "vantrel-app://localhost/index.html", [] { return false; }));
}

}  // namespace
}  // namespace vantrel
