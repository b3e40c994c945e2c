// Second launches in the real engine: a window labelled "main" made with the main window's own
// settings, on a page served on 127.0.0.1:4317 or on the loading page, handed command lines as
// the single-instance hand-off does.
#include "windows/deep_links.hpp"
#include "config/shell_config.hpp"
#include "gui/engine_driver.hpp"
#include "support/loopback_listener.hpp"
#include "support/temp_folder.hpp"
#include "webview/gtk/gtk_application.hpp"
#include "windows/navigation.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::evaluate;

// Content-Length is the body's size in bytes and the connection closes after it, so the engine
// reads exactly one page per reply.
std::string html_reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The hook records what it receives; `loaded` tells a reload apart from a fragment change.
const std::string PAGE_WITH_HOOK =
    "<!doctype html><title>server</title><script>"
    "window.loaded = (window.loaded || 0) + 1; window.received = [];"
    "window.__vantrelOpenLink = (kind, id) => received.push(kind + '|' + id);</script>";
const std::string PAGE_WITHOUT_HOOK =
    "<!doctype html><title>server</title><script>window.loaded = 1;</script>";

// Puts the program path first, as argv[0] of a real launch, ahead of the given arguments.
std::vector<std::string> command_line(std::initializer_list<std::string> rest) {
    std::vector<std::string> arguments{"/usr/bin/vantrel"};
    arguments.insert(arguments.end(), rest);
    return arguments;
}

class SecondLaunchInEngine : public ::testing::Test {
protected:
    // Drops any link a previous test left pending, so a test sees only the links it hands over
    // itself.
    void SetUp() override { (void)pending_link::take(); }
    // Destroys the main window, if one was opened, and clears the pending link again, so neither
    // leaks into the next test.
    void TearDown() override {
        if (main_) test::close_window(*main_);
        (void)pending_link::take();
    }

    // Listens on 4317, the port the tests treat as the server's, with a script holding a single
    // HTML reply for `page`.
    void serve(const std::string& page) {
        server_ = std::make_unique<test::LoopbackListener>(4317, test::ListenerScript{{html_reply(page)}});
    }

    // Uses the main window's settings with only the address changed and maximizing turned off;
    // failures are recorded with EXPECT, so the test goes on and fails later rather than stopping
    // here.
    webview::Window& open_main(const std::string& address) {
        auto settings = main_window_settings();
        settings.url = address;
        settings.maximized = false;
        auto created = test::test_application().create_window(settings);
        EXPECT_TRUE(created.has_value());
        main_ = *created;
        EXPECT_TRUE(test::wait_for_document(*main_));
        return *main_;
    }

    void second_launch(std::vector<std::string> arguments) {
        handle_second_launch(test::test_application(), std::move(arguments), "/");
    }

    std::unique_ptr<test::LoopbackListener> server_;
    webview::Window* main_ = nullptr;
};

TEST_F(SecondLaunchInEngine, TheServerPagesHookReceivesKindAndId) {
    serve(PAGE_WITH_HOOK);
    auto& main = open_main("http://127.0.0.1:4317/?window=k");
    second_launch(command_line({"vantrel://open/task/abc-123"}));
    EXPECT_TRUE(test::spin_until([&] { return evaluate(main, "received.join()") == "task|abc-123"; }, 10s));
    // The hook took the link, so the fragment stays empty.
    EXPECT_EQ(evaluate(main, "location.hash"), "");
    // A delivered link is not also left pending for a later navigation.
    EXPECT_FALSE(pending_link::take().has_value());
}

TEST_F(SecondLaunchInEngine, APageWithoutTheHookGetsTheFragmentWithoutReloading) {
    serve(PAGE_WITHOUT_HOOK);
    auto& main = open_main("http://127.0.0.1:4317/");
    // A reload would run the page's script again and set `loaded` back to 1, so this marker
    // survives only a fragment change.
    evaluate(main, "window.loaded = 'before'");
    second_launch(command_line({"vantrel://open/task/abc-123"}));
    EXPECT_TRUE(test::spin_until([&] { return evaluate(main, "location.hash") == "#/task/abc-123"; }, 10s));
    EXPECT_EQ(evaluate(main, "window.loaded"), "before");
    // A link with a kind and no id becomes "#/inbox".
    second_launch(command_line({"vantrel://open/inbox"}));
    EXPECT_TRUE(test::spin_until([&] { return evaluate(main, "location.hash") == "#/inbox"; }, 10s));
}

TEST_F(SecondLaunchInEngine, ABarePrefixOnTheServerPageDeliversNothing) {
    serve(PAGE_WITH_HOOK);
    auto& main = open_main("http://127.0.0.1:4317/");
    second_launch(command_line({"vantrel://open"}));
    second_launch(command_line({"vantrel://open///"}));
    // Scripts run in order: once the later link has arrived, anything the first two sent would
    // have arrived before it.
    second_launch(command_line({"vantrel://open/room/r1"}));
    // Waits only until something arrives; the order of script runs then means the list is
    // complete.
    EXPECT_TRUE(test::spin_until([&] { return evaluate(main, "received.length") != "0"; }, 10s));
    EXPECT_EQ(evaluate(main, "received.join()"), "room|r1");
    EXPECT_EQ(evaluate(main, "location.hash"), "");
    EXPECT_FALSE(pending_link::take().has_value());
}

// Without a listener, the address stays on the loading page, so the links cannot go anywhere yet.
TEST_F(SecondLaunchInEngine, OnTheLoadingPageTheLaterLinkWaitsForTheServerAddress) {
    // Nothing listens on 4317 yet: the loading page stays.
    auto& main = open_main("index.html");
    const std::string loading = evaluate(main, "location.href");
    // Two links in a row: only the later one should survive to the server page.
    second_launch(command_line({"vantrel://open/task/first"}));
    second_launch(command_line({"vantrel://open/task/abc-123"}));
    // Gives any unwanted navigation time to happen before the address is checked.
    test::spin_for(300ms);
    EXPECT_EQ(evaluate(main, "location.href"), loading);

    // The next navigation to the server carries the later link, once.
    test::TempFolder data;
    // A layout with just a fresh data folder is enough for `server_page_url` to build the address.
    InstallLayout layout;
    layout.data_dir = data.path();
    const std::string address = server_page_url(layout);
    // The pending link is appended as the fragment: "/task/abc-123", not "/task/first".
    EXPECT_EQ(address, "http://127.0.0.1:4317/#/task/abc-123");
    serve(PAGE_WITH_HOOK);
    (void)main.navigate(address);
    EXPECT_TRUE(test::spin_until([&] { return evaluate(main, "location.href") == address; }, 10s));
    EXPECT_TRUE(test::wait_for_document(main));
    EXPECT_EQ(evaluate(main, "location.hash"), "#/task/abc-123");
    EXPECT_EQ(evaluate(main, "received.join()"), "");  // the page reads its fragment itself
    // The second call gets no fragment, so the link was taken by the first call.
    EXPECT_EQ(server_page_url(layout), "http://127.0.0.1:4317/");
}

TEST_F(SecondLaunchInEngine, AHiddenMainWindowComesBackWithFocus) {
    serve(PAGE_WITH_HOOK);
    auto& main = open_main("http://127.0.0.1:4317/");
    // The GTK window is needed to ask the toolkit directly whether it is mapped and active.
    GtkWindow* window = static_cast<webview::gtk::GtkShellWindow&>(main).gtk_window();
    main.hide();
    ASSERT_TRUE(test::spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }, 5s));
    // A launch with no link only raises the window, as the empty `received` below confirms.
    second_launch(command_line({}));
    EXPECT_TRUE(test::spin_until(
        [&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_window_is_active(window); }, 10s));
    EXPECT_EQ(evaluate(main, "received.length"), "0");
}

}  // namespace
}  // namespace vantrel

// Uses a test-only application id and the shell's real pages, so the loading page and its links
// behave as in the product.
int main(int argc, char** argv) {
    vantrel::webview::ApplicationConfig config;
    config.application_id = "com.vantrel.desktop.tests.deeplinks";
    config.pages = vantrel::shell_config().pages;
    return vantrel::test::run_tests_in_application(argc, argv, config);
}
