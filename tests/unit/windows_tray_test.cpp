// The tray's description and its window items, and the main window's event handler, against a
// recording stand-in for the window seam. Quitting and restarting act on a real server and are
// driven over D-Bus in the GUI tests.
#include "app/run_events.hpp"
#include "unit/windows_fakes.hpp"
#include "windows/tray.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::FakeApplication;
using test::FakeWindow;
using Calls = std::vector<std::string>;

TEST(Tray, DescribesTheIconAndFiveItemsInMenuOrder) {
    FakeApplication app;
    const std::uint8_t pixels[4] = {1, 2, 3, 4};
    app.icon = webview::Image{1, 1, pixels};
    ASSERT_TRUE(create_tray(app).has_value());
    ASSERT_TRUE(app.tray.has_value());
    const auto& tray = *app.tray;
    EXPECT_EQ(tray.id, "vantrel");
    EXPECT_EQ(tray.tooltip, "Vantrel");
    ASSERT_TRUE(tray.icon.has_value());
    EXPECT_EQ(tray.icon->rgba.data(), pixels);
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : tray.items) items.emplace_back(item.id, item.text);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                         {"open", "Open Vantrel"},
                         {"solid", "Make the window solid"},
                         {"restart", "Restart Vantrel server"},
                         {"quit", "Quit Vantrel window"},
                         {"quit-all", "Quit Vantrel and stop agents"},
                     }));
    EXPECT_TRUE(static_cast<bool>(tray.on_menu));
    EXPECT_TRUE(static_cast<bool>(tray.on_event));
}

TEST(Tray, WithoutAnApplicationIconTheTrayHasNone) {
    FakeApplication app;
    ASSERT_TRUE(create_tray(app).has_value());
    EXPECT_FALSE(app.tray->icon.has_value());
}

TEST(Tray, EventsAndWindowItemsActOnTheMainWindow) {
    struct Case {
        const char* name;
        std::function<void(webview::TraySpec&)> act;
        Calls calls;
    };
    const Case cases[] = {
        {"left click up",
         [](auto& tray) { tray.on_event(webview::TrayEventKind::left_click_up); },
         {"show", "unminimize", "focus"}},
        {"other event", [](auto& tray) { tray.on_event(webview::TrayEventKind::other); }, {}},
        {"open", [](auto& tray) { tray.on_menu("open"); }, {"show", "unminimize", "focus"}},
        {"solid",
         [](auto& tray) { tray.on_menu("solid"); },
         {"opaque", "script window.__vantrelSolid && window.__vantrelSolid(100)", "show", "unminimize",
          "focus"}},
        {"unknown item", [](auto& tray) { tray.on_menu("Open Vantrel"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApplication app;
        auto& main = app.add_window("main");
        ASSERT_TRUE(create_tray(app).has_value());
        c.act(*app.tray);
        EXPECT_EQ(main.calls, c.calls);
        EXPECT_FALSE(app.exit_code.has_value());
    }
}

TEST(Tray, WindowItemsWithoutAMainWindowDoNothing) {
    FakeApplication app;
    auto& page = app.add_window("page-0");
    ASSERT_TRUE(create_tray(app).has_value());
    app.tray->on_menu("open");
    app.tray->on_menu("solid");
    app.tray->on_event(webview::TrayEventKind::left_click_up);
    EXPECT_TRUE(page.calls.empty());
}

TEST(MainWindowEvents, CloseHidesOrQuitsAndFocusChecksTheSize) {
    struct Case {
        webview::WindowEventKind kind;
        webview::Size size;
        bool tray_shown;
        bool vetoed;
        Calls calls;
        std::optional<int> exit_code;
    };
    const Case cases[] = {
        {webview::WindowEventKind::close_requested, {1440, 900}, true, true, {"hide"}, std::nullopt},
        // Nothing would bring a hidden window back: the shell quits, and the window stays as it is
        // until it ends.
        {webview::WindowEventKind::close_requested, {1440, 900}, false, true, {}, 0},
        {webview::WindowEventKind::focus_gained, {300, 900}, true, false, {"maximize"}, std::nullopt},
        {webview::WindowEventKind::focus_gained, {480, 480}, false, false, {}, std::nullopt},
        {webview::WindowEventKind::other, {300, 300}, false, false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " tray shown " << c.tray_shown);
        FakeApplication app;
        app.tray_is_shown = c.tray_shown;
        FakeWindow& window = app.add_window("main");
        window.size = c.size;
        attach_main_window_event_handler(app, window);
        ASSERT_TRUE(static_cast<bool>(window.event_handler));
        webview::WindowEvent event;
        event.kind = c.kind;
        window.event_handler(window, event);
        EXPECT_EQ(event.close_vetoed, c.vetoed);
        EXPECT_EQ(window.calls, c.calls);
        EXPECT_EQ(app.exit_code, c.exit_code);
    }
}

}  // namespace
}  // namespace vantrel
