// What a window does when its page's process dies: load the page again, stop on the loading
// page's error state when the page keeps dying, and keep a link handed over meanwhile for the
// recovered page.
#include "windows/deep_links.hpp"
#include "windows/navigation.hpp"
#include "windows/page_recovery.hpp"
#include "windows/pending_link.hpp"
#include "windows_fakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using webview::WindowEvent;
using webview::WindowEventKind;

constexpr std::string_view STOPPED_PAGE = "vantrel-app://localhost/index.html?stopped=1";

TEST(PageFailureRecord, GivesUpOnTheThirdFailureWithinAMinuteAndThenStartsAfresh) {
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> failures;
        std::vector<bool> reloads;
    };
    const Case cases[] = {
        {"a page that dies at every load", {0ms, 800ms, 1600ms}, {true, true, false}},
        {"failures a minute apart never add up", {0s, 60s, 120s, 180s}, {true, true, true, true}},
        {"the oldest one leaves the period just in time", {0s, 30s, 60s}, {true, true, true}},
        {"just inside the period", {0s, 30s, 59999ms}, {true, true, false}},
        // After giving up (the user restarts), the page gets all its tries again.
        {"a fresh start after giving up", {0s, 1s, 2s, 3s, 4s, 5s}, {true, true, false, true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageFailureRecord record;
        const auto start = PageFailureRecord::Clock::time_point{} + 1h;
        std::vector<bool> reloads;
        for (auto at : c.failures) reloads.push_back(record.reload_after_failure(start + at));
        EXPECT_EQ(reloads, c.reloads);
    }
}

TEST(PageFailureRecord, TheStoppedPageIsTheLoadingPageWithItsMarker) {
    EXPECT_EQ(stopped_page_address("vantrel-app://localhost"), STOPPED_PAGE);
}

// Sends one event to the handler; true when the handler left the reload to the window.
bool send(const webview::WindowEventHandler& handler, test::FakeWindow& window, WindowEventKind kind) {
    WindowEvent event;
    event.kind = kind;
    handler(window, event);
    return !event.reload_vetoed;
}

std::size_t count(const std::vector<std::string>& calls, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::ranges::count_if(calls, [&](const std::string& call) { return call.starts_with(prefix); }));
}

TEST(PageRecovery, EachWindowReloadsTwiceThenStopsOnTheLoadingPagesErrorState) {
    test::FakeApplication app;
    test::FakeWindow& main = app.add_window("main");
    auto page = create_page_window(app, {"http://127.0.0.1:4317/doc", nullptr});
    ASSERT_TRUE(page.has_value());
    auto& page_window = static_cast<test::FakeWindow&>(**page);
    ASSERT_TRUE(page_window.event_handler) << "a page window recovers too";

    const auto main_handler = main_window_page_handler(app);
    for (auto [window, handler] : {std::pair{&main, main_handler}, std::pair{&page_window, page_window.event_handler}}) {
        SCOPED_TRACE(std::string(window->label()));
        EXPECT_TRUE(send(handler, *window, WindowEventKind::page_process_gone));
        EXPECT_TRUE(send(handler, *window, WindowEventKind::page_process_gone));
        EXPECT_EQ(count(window->calls, "navigate"), 0u) << "the window reloads by itself";
        EXPECT_FALSE(send(handler, *window, WindowEventKind::page_process_gone));
        EXPECT_EQ(window->calls, std::vector<std::string>{"navigate " + std::string(STOPPED_PAGE)});
    }
    // Other events are no page failures.
    for (auto kind : {WindowEventKind::focus_gained, WindowEventKind::page_loaded, WindowEventKind::other})
        EXPECT_TRUE(send(main_handler, main, kind));
    EXPECT_EQ(main.calls.size(), 1u);
}

class LinkDuringRecovery : public ::testing::Test {
protected:
    void SetUp() override { (void)pending_link::take(); }
    void TearDown() override {
        (void)pending_link::take();
        // Leaves no recovery under way for the next test.
        test::FakeWindow window;
        send(main_window_page_handler(app_), window, WindowEventKind::page_loaded);
    }
    test::FakeApplication app_;
};

TEST_F(LinkDuringRecovery, WaitsForTheRecoveredServerPageAndIsDeliveredOnce) {
    test::FakeWindow& main = app_.add_window("main");
    main.address = std::string("http://127.0.0.1:4317/?window=k");
    const auto handler = main_window_page_handler(app_);

    send(handler, main, WindowEventKind::page_process_gone);
    handle_second_launch(app_, {"vantrel", "vantrel://open/task/abc-123"}, "");
    EXPECT_EQ(count(main.calls, "script"), 0u) << "no page there to run it";

    send(handler, main, WindowEventKind::page_loaded);
    EXPECT_EQ(count(main.calls, "script " + link_script({"task", "abc-123"})), 1u);
    EXPECT_FALSE(pending_link::take().has_value());

    // Recovered: the next link goes straight to the page, and a later load delivers nothing more.
    handle_second_launch(app_, {"vantrel", "vantrel://open/room/r1"}, "");
    EXPECT_EQ(count(main.calls, "script " + link_script({"room", "r1"})), 1u);
    send(handler, main, WindowEventKind::page_loaded);
    EXPECT_EQ(count(main.calls, "script"), 2u);
}

TEST_F(LinkDuringRecovery, StaysWaitingWhenTheWindowEndsOnTheLoadingPage) {
    test::FakeWindow& main = app_.add_window("main");
    main.address = std::string("http://127.0.0.1:4317/");
    const auto handler = main_window_page_handler(app_);
    send(handler, main, WindowEventKind::page_process_gone);
    handle_second_launch(app_, {"vantrel", "vantrel://open/task/abc-123"}, "");

    main.address = std::string(STOPPED_PAGE);
    send(handler, main, WindowEventKind::page_loaded);
    EXPECT_EQ(count(main.calls, "script"), 0u);
    // The next server address carries it.
    EXPECT_EQ(pending_link::take(), (DeepLink{"task", "abc-123"}));
}

}  // namespace
}  // namespace vantrel
