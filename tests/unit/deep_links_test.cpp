// Reading links out of command lines, the script that hands one to a page, and where a second
// launch's link goes (a stand-in application with one scripted main window).
#include "windows/deep_links.hpp"
#include "windows/page_origin.hpp"
#include "windows/permission_prompt.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantrel {
namespace {

std::optional<DeepLink> link_of(std::string argument) {
    return extract_open_link({"/usr/bin/vantrel", std::move(argument)});
}

TEST(ExtractOpenLink, AcceptsEveryKindWithOrWithoutAnId) {
    struct Case {
        std::string argument;
        DeepLink link;
    };
    const std::string id_300(300, 'a');
    const Case cases[] = {
        {"vantrel://open/task/abc-123", {"task", "abc-123"}},
        {"vantrel://open/run/1", {"run", "1"}},
        {"vantrel://open/work/w", {"work", "w"}},
        {"vantrel://open/main", {"main", ""}},
        {"vantrel://open/room/general", {"room", "general"}},
        {"vantrel://open/inbox", {"inbox", ""}},
        {"vantrel://open/notices/", {"notices", ""}},
        {"vantrel://open///task/abc///", {"task", "abc"}},  // slashes at both ends go
        {"vantrel://open/task/aZ09%-._~", {"task", "aZ09%-._~"}},
        {"vantrel://open/task/" + id_300, {"task", id_300}},
        // Nothing but the prefix, or the prefix and slashes: a link with an empty kind.
        {"vantrel://open", {"", ""}},
        {"vantrel://open/", {"", ""}},
        {"vantrel://open///", {"", ""}},
    };
    for (const auto& c : cases) {
        auto link = link_of(c.argument);
        ASSERT_TRUE(link.has_value()) << c.argument;
        EXPECT_EQ(*link, c.link) << c.argument;
    }
}

TEST(ExtractOpenLink, RefusesEverythingElse) {
    const std::string id_301(301, 'a');
    const std::string refused[] = {
        "",
        "vantrel://ope",      // shorter than the prefix
        "vantrel://openfoo",  // no slash after the prefix
        "vantrel://opentask/abc",
        "Vantrel://open/task/abc",  // the prefix is case-sensitive
        "VANTREL://OPEN/task/abc",
        "vantrel://open/Task/abc",  // so is the kind
        "vantrel://open/tasks/abc",
        "vantrel://open/settings",
        "vantrel://open/task/abc/def",    // a third segment
        "vantrel://open/task//abc",       // an empty segment between two slashes is one too
        "vantrel://open/task/" + id_301,  // the id is at most 300 bytes
        "vantrel://open/task/a#b",
        "vantrel://open/task/a?b",
        "vantrel://open/task/a b",
        "vantrel://open/task/a\"b",
        "vantrel://open/task/a'b",
        "vantrel://open/task/a\\b",
        "vantrel://open/task/caf\xc3\xa9",  // ASCII only
        " vantrel://open/task/abc",         // the prefix starts the argument
        "xvantrel://open/task/abc",
        "vantrel:/open/task/abc",
        "https://example.com/vantrel://open/task/abc",
    };
    for (const auto& argument : refused) EXPECT_FALSE(link_of(argument).has_value()) << argument;
}

TEST(ExtractOpenLink, TheFirstQualifyingArgumentFromElementOneWins) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<DeepLink> link;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"/usr/bin/vantrel"}, std::nullopt},
        // Element 0 is the program, never a link.
        {{"vantrel://open/task/zero"}, std::nullopt},
        {{"vantrel://open/task/zero", "--flag"}, std::nullopt},
        {{"vantrel", "vantrel://open/task/one", "vantrel://open/room/two"}, DeepLink{"task", "one"}},
        // A refused argument, also one with the prefix, is skipped for the next one.
        {{"vantrel", "vantrel://open/task/a/b", "vantrel://open/room/two"}, DeepLink{"room", "two"}},
        {{"vantrel", "--background", "vantrel://openx", "vantrel://open/inbox"}, DeepLink{"inbox", ""}},
        // A bare prefix qualifies, so it wins over a later full link.
        {{"vantrel", "vantrel://open", "vantrel://open/task/x"}, DeepLink{"", ""}},
        {{"vantrel", "vantrel://open/task/a b", "vantrel://open/Task/x"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += "[" + argument + "]";
        EXPECT_EQ(extract_open_link(c.arguments), c.link) << shown;
    }
}

TEST(LinkScript, CallsTheHookOrSetsTheFragment) {
    EXPECT_EQ(
        link_script({"task", "abc-123"}),
        R"(window.__vantrelOpenLink ? window.__vantrelOpenLink("task", "abc-123") : (location.hash = "#/task/abc-123"))");
    EXPECT_EQ(
        link_script({"inbox", ""}),
        R"(window.__vantrelOpenLink ? window.__vantrelOpenLink("inbox", "") : (location.hash = "#/inbox"))");
}

TEST(PageOrigin, TellsServerPagesFromOthers) {
    struct Case {
        std::string_view url;
        bool server_page;    // any port
        bool server_origin;  // the explicit port 4317
    };
    const Case cases[] = {
        {"http://127.0.0.1:4317/", true, true},
        {"http://127.0.0.1:4317/?window=k#/task/x", true, true},
        {"http://127.0.0.1:4317/a%zz?q=|#%", true, true},  // stray escapes do not hide the host
        {"HTTP://127.0.0.1:4317/", true, true},
        {"http://127.0.0.1:8080/", true, false},
        {"http://127.0.0.1/", true, false},  // no explicit port
        {"http://localhost:4317/", false, false},
        {"https://127.0.0.1:4317/", false, false},
        {"http://127.0.0.2:4317/", false, false},
        {"http://[::1]:4317/", false, false},
        {"http://127.0.0.1.example.com:4317/", false, false},
        {"http://user@evil.example:4317/127.0.0.1", false, false},
        {"vantrel-app://localhost/index.html", false, false},
        {"about:blank", false, false},
        {"", false, false},
        {"not a url", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_local_server_page(c.url), c.server_page) << c.url;
        EXPECT_EQ(is_local_server_origin(c.url), c.server_origin) << c.url;
    }
}

TEST(MicrophoneRequest, OnlyMicrophoneRequestsOfTheServerQualify) {
    using webview::PermissionKind;
    struct Case {
        PermissionKind kind;
        std::string url;
        bool qualifies;
    };
    const Case cases[] = {
        {PermissionKind::microphone, "http://127.0.0.1:4317/chat", true},
        {PermissionKind::camera, "http://127.0.0.1:4317/chat", false},
        {PermissionKind::other, "http://127.0.0.1:4317/chat", false},
        {PermissionKind::microphone, "http://127.0.0.1:4318/chat", false},
        {PermissionKind::microphone, "http://localhost:4317/chat", false},
        {PermissionKind::microphone, "https://127.0.0.1:4317/chat", false},
        {PermissionKind::microphone, "vantrel-app://localhost/index.html", false},
        {PermissionKind::microphone, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_microphone_request_for_prompt({c.kind, c.url, nullptr}), c.qualifies) << c.url;
}

// ---- Where a link goes ----------------------------------------------------------------------------

class ScriptedWindow final : public webview::Window {
public:
    // The document shown, and the address of a load on its way (between its start and commit).
    explicit ScriptedWindow(std::optional<std::string> document, std::optional<std::string> loading = std::nullopt)
        : document_(std::move(document)), loading_(std::move(loading)) {}

    std::string_view label() const override { return "main"; }
    void show() override { calls.push_back("show"); }
    void hide() override {}
    void minimize() override {}
    void unminimize() override { calls.push_back("unminimize"); }
    void maximize() override {}
    void unmaximize() override {}
    void focus() override { calls.push_back("focus"); }
    webview::Result<bool> is_maximized() override { return false; }
    webview::Result<bool> is_minimized() override { return false; }
    webview::Result<double> scale_factor() override { return 1.0; }
    webview::Result<webview::Size> inner_size() override { return webview::Size{1440, 900}; }
    webview::Result<void> start_drag() override { return {}; }
    webview::Result<void> set_overlay_icon(const webview::Image*) override { return {}; }
    webview::Result<void> set_opacity(std::optional<std::uint8_t>) override { return {}; }
    webview::Result<std::string> current_url() override {
        if (loading_) return *loading_;
        if (!document_) return std::unexpected(webview::Error{"no address"});
        return *document_;
    }
    webview::Result<std::string> document_url() override {
        if (loading_) return std::unexpected(webview::Error{"the document is being replaced"});
        if (!document_) return std::unexpected(webview::Error{"no address"});
        return *document_;
    }
    webview::Result<void> navigate(std::string_view) override { return {}; }
    webview::Result<void> run_script(std::string_view script) override {
        scripts.emplace_back(script);
        return {};
    }
    void set_event_handler(webview::WindowEventHandler) override {}
    void set_permission_handler(webview::PermissionHandler) override {}

    std::vector<std::string> calls;
    std::vector<std::string> scripts;

private:
    std::optional<std::string> document_;
    std::optional<std::string> loading_;
};

class OneWindowApplication final : public webview::Application {
public:
    explicit OneWindowApplication(ScriptedWindow* main) : main_(main) {}
    std::expected<int, std::string> run(std::vector<std::string>) override { return 0; }
    void exit(int) override {}
    webview::Result<webview::Window*> create_window(const webview::WindowSettings&) override {
        return std::unexpected(webview::Error{"not here"});
    }
    webview::Window* find_window(std::string_view label) override {
        return label == "main" ? main_ : nullptr;
    }
    webview::Result<void> create_tray(const webview::TraySpec&) override { return {}; }
    bool tray_shown() const override { return false; }
    std::string_view app_origin() const override { return "vantrel-app://localhost"; }
    bool ask_yes_no(webview::Window*, std::string_view, std::string_view) override { return false; }
    void post(std::function<void()> task) override { task(); }

private:
    ScriptedWindow* main_;
};

class SecondLaunch : public ::testing::Test {
protected:
    void SetUp() override { (void)pending_link::take(); }
    void TearDown() override { (void)pending_link::take(); }
    static std::vector<std::string> command_line(std::vector<std::string> links) {
        links.insert(links.begin(), "/usr/bin/vantrel");
        return links;
    }
};

TEST_F(SecondLaunch, AServerPageGetsTheLinkNowAndNothingWaits) {
    ScriptedWindow main(std::string("http://127.0.0.1:4317/?window=k"));
    OneWindowApplication app(&main);
    handle_second_launch(app, command_line({"--x", "vantrel://open/task/abc-123"}), "/tmp");
    ASSERT_EQ(main.scripts.size(), 1u);
    EXPECT_EQ(main.scripts[0], link_script({"task", "abc-123"}));
    EXPECT_FALSE(pending_link::take().has_value());
    // The window was brought forward first.
    EXPECT_NE(std::ranges::find(main.calls, "show"), main.calls.end());
    EXPECT_NE(std::ranges::find(main.calls, "focus"), main.calls.end());
}

TEST_F(SecondLaunch, AnyPortOn127001CountsAsTheServer) {
    ScriptedWindow main(std::string("http://127.0.0.1:9999/page"));
    OneWindowApplication app(&main);
    handle_second_launch(app, command_line({"vantrel://open/room/r1"}), "");
    EXPECT_EQ(main.scripts.size(), 1u);
}

TEST_F(SecondLaunch, WithoutAServerPageTheLinkWaitsAndTheLaterOneWins) {
    const std::optional<std::string> addresses[] = {
        std::string("vantrel-app://localhost/index.html?down=1"), std::string("http://localhost:4317/"),
        std::string("about:blank"),
        std::nullopt,  // the address could not be read
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE(address.value_or("<unreadable>"));
        ScriptedWindow main(address);
        OneWindowApplication app(&main);
        handle_second_launch(app, command_line({"vantrel://open/task/first"}), "");
        handle_second_launch(app, command_line({"vantrel://open/task/abc-123"}), "");
        EXPECT_TRUE(main.scripts.empty());
        EXPECT_EQ(pending_link::take(), (DeepLink{"task", "abc-123"}));
        EXPECT_FALSE(pending_link::take().has_value());
    }
}

// The script runs in the document that is there: while the window is on its way to the server,
// or away from it, the link waits for the server address instead of going to a page on its way out.
TEST_F(SecondLaunch, ALoadOnItsWayIsNotTheDocumentShown) {
    const std::pair<const char*, const char*> moves[] = {
        {"vantrel-app://localhost/index.html", "http://127.0.0.1:4317/?window=k"},
        {"http://127.0.0.1:4317/", "vantrel-app://localhost/index.html?down=1"},
    };
    for (const auto& [shown, loading] : moves) {
        SCOPED_TRACE(std::string(shown) + " -> " + loading);
        ScriptedWindow main{std::string(shown), std::string(loading)};
        OneWindowApplication app(&main);
        handle_second_launch(app, command_line({"vantrel://open/task/abc-123"}), "");
        EXPECT_TRUE(main.scripts.empty());
        EXPECT_EQ(pending_link::take(), (DeepLink{"task", "abc-123"}));
    }
}

TEST_F(SecondLaunch, NoLinkOrABarePrefixOnAServerPageOnlyShowsTheWindow) {
    for (const auto& arguments :
         {command_line({}), command_line({"vantrel://open"}), command_line({"vantrel://open/Task/x"})}) {
        ScriptedWindow main(std::string("http://127.0.0.1:4317/"));
        OneWindowApplication app(&main);
        pending_link::replace({"task", "waiting"});
        handle_second_launch(app, arguments, "");
        EXPECT_TRUE(main.scripts.empty());
        EXPECT_NE(std::ranges::find(main.calls, "show"), main.calls.end());
        // A link kept for the next server address is not disturbed.
        EXPECT_EQ(pending_link::take(), (DeepLink{"task", "waiting"}));
    }
}

TEST_F(SecondLaunch, WithoutAMainWindowTheLinkIsDropped) {
    OneWindowApplication app(nullptr);
    handle_second_launch(app, command_line({"vantrel://open/task/abc"}), "");
    EXPECT_FALSE(pending_link::take().has_value());
}

TEST_F(SecondLaunch, TheStartupLinkWaitsForTheServerAddress) {
    remember_startup_link(command_line({"--flag", "vantrel://open/inbox/", "vantrel://open/task/later"}));
    EXPECT_EQ(pending_link::take(), (DeepLink{"inbox", ""}));
    // No link on the command line leaves the slot as it was.
    pending_link::replace({"room", "r"});
    remember_startup_link(command_line({"vantrel://open/task/a b"}));
    EXPECT_EQ(pending_link::take(), (DeepLink{"room", "r"}));
}

}  // namespace
}  // namespace vantrel
