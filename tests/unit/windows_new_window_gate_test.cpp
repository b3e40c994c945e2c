// The new-window gate: which requests become window actions, page windows or external links, and
// how the actions read their query; against a recording stand-in for the window seam.
#include "windows/new_window_gate.hpp"

#include "unit/windows_fakes.hpp"
#include "windows/badge_image.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::FakeApplication;
using Calls = std::vector<std::string>;

const std::string ACTION = "https://vantrel-shell.invalid";

struct Outcome {
    bool window_created = false;
    std::vector<std::string> opened;
    Calls main_calls;
};

Outcome request(const std::string& url, bool server_is_ours = true) {
    FakeApplication app;
    auto& main = app.add_window("main");
    webview::Window* answer = handle_new_window_request(app, {url, nullptr}, [&] { return server_is_ours; });
    Outcome outcome;
    outcome.window_created = answer != nullptr;
    if (answer) {
        EXPECT_TRUE(answer->label().starts_with("page-"));
    }
    outcome.opened = app.opened;
    outcome.main_calls = main.calls;
    return outcome;
}

TEST(NewWindowGate, RequestsGoToTheRightPlace) {
    struct Case {
        std::string url;
        bool page_window;
        bool external;
        Calls action;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4317/page", true, false, {}},
        {"https://127.0.0.1:4317/", true, false, {}},
        {"http://127.0.0.1:4317", true, false, {}},
        {"http://127.0.0.1/", false, true, {}},
        {"http://127.0.0.1:4318/", false, true, {}},
        {"http://localhost:4317/", false, true, {}},
        {"https://example.com/a?b=c#d", false, true, {}},
        {"mailto:someone@example.com", false, true, {}},
        {"file:///etc/hostname", false, false, {}},
        {"javascript:alert(1)", false, false, {}},
        {"about:blank", false, false, {}},
        {"ftp://127.0.0.1:4317/", true, false, {}},  // the server origin under any scheme
        {"not a url", false, false, {}},
        {"", false, false, {}},
        // The action host under any scheme is an action, never a window or a link.
        {ACTION + "/minimize", false, false, {"minimize"}},
        {"http://vantrel-shell.invalid/minimize", false, false, {"minimize"}},
        {"vantrel://vantrel-shell.invalid/minimize", false, false, {"minimize"}},
        {"https://other.invalid/minimize", false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Outcome outcome = request(c.url);
        EXPECT_EQ(outcome.window_created, c.page_window);
        EXPECT_EQ(outcome.opened, c.external ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        EXPECT_EQ(outcome.main_calls, c.action);
    }
}

// A page window goes only to a server of this user's: with another user's program on the port
// the request is refused, and nothing else is opened in its place.
TEST(NewWindowGate, NoPageWindowWhileThePortIsNotOurs) {
    for (const char* url : {"http://127.0.0.1:4317/page", "https://127.0.0.1:4317/"}) {
        SCOPED_TRACE(url);
        Outcome outcome = request(url, false);
        EXPECT_FALSE(outcome.window_created);
        EXPECT_TRUE(outcome.opened.empty());
        EXPECT_TRUE(outcome.main_calls.empty());
    }
}

TEST(NewWindowGate, FailedPageWindowIsRefused) {
    FakeApplication app;
    app.fail_window_creation = true;
    EXPECT_EQ(handle_new_window_request(app, {"http://127.0.0.1:4317/page", nullptr}, [] { return true; }),
              nullptr);
    EXPECT_EQ(app.created.size(), 1u);
    EXPECT_TRUE(app.opened.empty());
}

TEST(WindowActions, PathsMatchExactly) {
    struct Case {
        const char* path;
        Calls calls;
    };
    const Case cases[] = {
        {"/drag", {"drag"}},
        {"/close", {"hide"}},
        {"/minimize", {"minimize"}},
        {"/close?x=1#frag", {"hide"}},
        {"/Close", {}},
        {"/close/", {}},
        {"/CLOSE", {}},
        {"/clos%65", {}},
        {"//close", {}},
        {"/", {}},
        {"", {}},
        {"/unknown", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(request(ACTION + c.path).main_calls, c.calls);
    }
}

TEST(WindowActions, CloseQuitsWhereNoTrayIconCouldBringTheWindowBack) {
    FakeApplication app;
    app.tray_is_shown = false;
    auto& main = app.add_window("main");
    EXPECT_EQ(handle_new_window_request(app, {ACTION + "/close", nullptr}), nullptr);
    EXPECT_EQ(main.calls, Calls{});
    EXPECT_EQ(app.exit_code, 0);
}

TEST(WindowActions, MaximizeTogglesOnTheAnswer) {
    struct Case {
        webview::Result<bool> maximized;
        Calls calls;
    };
    const Case cases[] = {
        {false, {"maximize"}},
        {true, {"unmaximize"}},
        {std::unexpected(webview::Error{"unknown"}), {"maximize"}},
    };
    for (const auto& c : cases) {
        FakeApplication app;
        auto& main = app.add_window("main");
        main.maximized = c.maximized;
        handle_new_window_request(app, {ACTION + "/maximize", nullptr});
        EXPECT_EQ(main.calls, c.calls);
    }
}

TEST(WindowActions, SolidReadsTheFirstVAsAnUnsignedPercentage) {
    struct Case {
        const char* query;
        const char* call;
    };
    const Case cases[] = {
        {"?v=50", "opacity 127"},
        {"?v=5", "opacity 51"},
        {"?v=0", "opacity 51"},
        {"?v=99", "opacity 252"},
        {"?v=100", "opaque"},
        {"?v=250", "opaque"},
        {"", "opaque"},
        {"?", "opaque"},
        {"?v=abc", "opaque"},
        {"?v=-5", "opaque"},
        {"?v=", "opaque"},
        {"?v", "opaque"},
        {"?v=%2B50", "opacity 127"},  // a plus sign must arrive encoded
        {"?v=+50", "opaque"},         // a raw plus is a space
        {"?v=%2B", "opaque"},         // a sign alone
        {"?v=5%200", "opaque"},
        {"?v=%2050", "opaque"},
        {"?v=50%20", "opaque"},
        {"?v=0x20", "opaque"},
        {"?v=5.5", "opaque"},
        {"?v=%35%30", "opacity 127"},  // percent escapes are decoded
        {"?v=18446744073709551615", "opaque"},
        {"?v=18446744073709551616", "opaque"},  // overflow is bad, hence 100
        {"?v=00000000000000000000030", "opacity 76"},
        {"?x=1&v=30", "opacity 76"},
        {"?x&v=30", "opacity 76"},  // a pair without "=" is a name with an empty value
        {"?&&v=30&", "opacity 76"},
        {"?v=30&v=abc", "opacity 76"},
        {"?v=abc&v=30", "opaque"},  // only the first v counts, even when it is bad
        {"?%76=30", "opacity 76"},  // the name is compared after decoding
        {"?V=30", "opaque"},
        {"?v=%zz&v=30", "opaque"},
        {"?vv=30", "opaque"},
        {"?v=30#v=50", "opacity 76"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(request(ACTION + "/solid" + c.query).main_calls, Calls{c.call});
    }
}

TEST(WindowActions, BadgeShowsForASignedCountOfAtLeastOne) {
    struct Case {
        const char* query;
        bool badge;
    };
    const Case cases[] = {
        {"?n=3", true},      {"?n=1", true},
        {"?n=%2B2", true},   {"?n=9223372036854775807", true},
        {"?n=0", false},     {"?n=-1", false},
        {"?n=-0", false},    {"?n=x", false},
        {"?n=", false},      {"", false},
        {"?n=%2D", false},                                       // a sign alone
        {"?n=--1", false},   {"?n=+3", false},                   // a raw plus is a space
        {"?n=3%20", false},  {"?n=9223372036854775808", false},  // overflow
        {"?n=0&n=3", false}, {"?m=3&n=2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        FakeApplication app;
        auto& main = app.add_window("main");
        handle_new_window_request(app, {ACTION + "/badge" + c.query, nullptr});
        EXPECT_EQ(main.calls, Calls{c.badge ? "badge" : "no badge"});
        if (c.badge) {
            EXPECT_EQ(main.overlay, &badge_image());
        }
    }
}

TEST(WindowActions, WithoutAMainWindowNothingHappens) {
    FakeApplication app;
    auto& page = app.add_window("page-0");
    EXPECT_EQ(handle_new_window_request(app, {ACTION + "/close", nullptr}), nullptr);
    EXPECT_TRUE(page.calls.empty());
    EXPECT_TRUE(app.created.empty());
}

}  // namespace
}  // namespace vantrel
