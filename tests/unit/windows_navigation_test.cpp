// Where the main window is sent, how page windows are made, and the window operations that other
// parts call, against a recording stand-in for the window seam.
#include "windows/navigation.hpp"

#include "config/shell_config.hpp"
#include "support/temp_folder.hpp"
#include "unit/windows_fakes.hpp"
#include "windows/pending_link.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantrel {
namespace {

using test::FakeApplication;
using test::FakeWindow;
using Calls = std::vector<std::string>;

class ServerPageUrl : public ::testing::Test {
protected:
    void SetUp() override {
        (void)pending_link::take();
        layout_.data_dir = folder_.path();
    }
    void TearDown() override { (void)pending_link::take(); }
    void write_key(std::string_view content) { test::write_file(folder_ / "window.key", content); }

    test::TempFolder folder_;
    InstallLayout layout_;
};

TEST_F(ServerPageUrl, WithoutAKeyFileThereIsNoQuery) {
    EXPECT_EQ(server_page_url(layout_), "http://127.0.0.1:4317/");
}

TEST_F(ServerPageUrl, KeyIsUsedOnlyWhenEveryCharacterIsAllowed) {
    struct Case {
        const char* content;
        const char* url;
    };
    const Case cases[] = {
        {"abc-DEF_123", "http://127.0.0.1:4317/?window=abc-DEF_123"},
        {"key\n", "http://127.0.0.1:4317/?window=key"},
        {"\r\n\t key \t\r\n", "http://127.0.0.1:4317/?window=key"},
        // Unicode white space: ideographic space, no-break space, line separator, next line.
        {"\u3000key\u00A0\u2028\u0085", "http://127.0.0.1:4317/?window=key"},
        {"a+b", "http://127.0.0.1:4317/"},
        {"a=b", "http://127.0.0.1:4317/"},
        {"a b", "http://127.0.0.1:4317/"},
        {"k%41", "http://127.0.0.1:4317/"},
        {"cl\u00E9", "http://127.0.0.1:4317/"},
        {"key\xFF", "http://127.0.0.1:4317/"},          // not UTF-8
        {"\xEF\xBB\xBFkey", "http://127.0.0.1:4317/"},  // a byte-order mark is no white space
        {"", "http://127.0.0.1:4317/"},
        {" \n\u3000", "http://127.0.0.1:4317/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.content)));
        write_key(c.content);
        EXPECT_EQ(server_page_url(layout_), c.url);
    }
}

TEST_F(ServerPageUrl, AFolderInPlaceOfTheKeyCountsAsNoKey) {
    std::filesystem::create_directory(folder_ / "window.key");
    EXPECT_EQ(server_page_url(layout_), "http://127.0.0.1:4317/");
}

TEST_F(ServerPageUrl, KeyIsReadAfreshEachTime) {
    write_key("first");
    EXPECT_EQ(server_page_url(layout_), "http://127.0.0.1:4317/?window=first");
    write_key("second");
    EXPECT_EQ(server_page_url(layout_), "http://127.0.0.1:4317/?window=second");
}

TEST_F(ServerPageUrl, WaitingLinkBecomesTheFragmentExactlyOnce) {
    write_key("k");
    pending_link::replace({"task", "42"});
    EXPECT_EQ(server_page_url(layout_), "http://127.0.0.1:4317/?window=k#/task/42");
    EXPECT_EQ(server_page_url(layout_), "http://127.0.0.1:4317/?window=k");
}

TEST_F(ServerPageUrl, LinkWithoutIdHasKindOnly) {
    pending_link::replace({"task", ""});
    EXPECT_EQ(server_page_url(layout_), "http://127.0.0.1:4317/#/task");
    EXPECT_EQ(server_page_url(layout_), "http://127.0.0.1:4317/");
}

TEST_F(ServerPageUrl, LinkWithoutKindIsTakenAndDropped) {
    pending_link::replace({"", "42"});
    EXPECT_EQ(server_page_url(layout_), "http://127.0.0.1:4317/");
    EXPECT_FALSE(pending_link::take().has_value());
}

TEST(PageWindow, SettingsAndLabelsFromTheCounter) {
    FakeApplication app;
    int opener = 0;
    webview::NewWindowRequest request{"http://127.0.0.1:4317/page", &opener};

    auto first = create_page_window(app, request);
    ASSERT_TRUE(first.has_value());
    const std::string first_label((*first)->label());
    ASSERT_TRUE(first_label.starts_with("page-"));
    const auto number = std::stoull(first_label.substr(5));

    const webview::WindowSettings& settings = app.created.front();
    EXPECT_EQ(settings.url, "about:blank");
    EXPECT_EQ(settings.title, "Vantrel");
    EXPECT_EQ(settings.size.width, 1200);
    EXPECT_EQ(settings.size.height, 820);
    EXPECT_TRUE(settings.keep_requested_position);
    EXPECT_EQ(settings.related_view, &opener);
    EXPECT_TRUE(settings.title_follows_document);
    // As the main window: background, browser settings and drag-and-drop handling.
    const webview::WindowSettings main = main_window_settings();
    EXPECT_EQ(settings.background.red, main.background.red);
    EXPECT_EQ(settings.background.green, main.background.green);
    EXPECT_EQ(settings.background.blue, main.background.blue);
    EXPECT_EQ(settings.background.alpha, main.background.alpha);
    EXPECT_EQ(settings.webview_handles_drag_and_drop, main.webview_handles_drag_and_drop);
    EXPECT_EQ(settings.autoplay_without_gesture, main.autoplay_without_gesture);
    EXPECT_TRUE(settings.decorated);
    EXPECT_FALSE(settings.maximized);
    EXPECT_FALSE(settings.initialization_script.has_value());
    EXPECT_FALSE(settings.page_commands);
    EXPECT_FALSE(static_cast<bool>(settings.on_new_window));

    // A failed creation spends its number all the same.
    app.fail_window_creation = true;
    EXPECT_FALSE(create_page_window(app, request).has_value());
    EXPECT_EQ(app.created.back().label, "page-" + std::to_string(number + 1));
    app.fail_window_creation = false;
    auto third = create_page_window(app, request);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ((*third)->label(), "page-" + std::to_string(number + 2));
}

TEST(Opacity, AlphaFromPercent) {
    struct Case {
        std::uint64_t percent;
        std::optional<std::uint8_t> alpha;
    };
    const Case cases[] = {
        {0, 51},
        {5, 51},
        {19, 51},
        {20, 51},
        {50, 127},
        {99, 252},
        {100, std::nullopt},
        {101, std::nullopt},
        {UINT64_MAX, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(opacity_alpha(c.percent), c.alpha);
        FakeWindow window;
        set_window_opacity(window, c.percent);
        EXPECT_EQ(window.calls, Calls{c.alpha ? "opacity " + std::to_string(*c.alpha) : "opaque"});
    }
}

TEST(MakeWindowSolid, MakesItOpaqueThenTellsThePage) {
    FakeWindow window;
    make_window_solid(window);
    EXPECT_EQ(window.calls, (Calls{"opaque", "script window.__vantrelSolid && window.__vantrelSolid(100)"}));
}

TEST(EnsureUsableSize, MaximizesOnlyWindowsBelowTheMinimumInLogicalPixels) {
    struct Case {
        const char* name;
        webview::Result<webview::Size> size;
        webview::Result<double> scale;
        webview::Result<bool> minimized;
        bool maximized;
    };
    const webview::Error failed{"failed"};
    const Case cases[] = {
        {"too narrow", webview::Size{300, 900}, 1.0, false, true},
        {"too low", webview::Size{900, 479}, 1.0, false, true},
        {"at the minimum", webview::Size{480, 480}, 1.0, false, false},
        {"large", webview::Size{1440, 900}, 1.0, false, false},
        {"scaled 200 %: 450 × 500 logical", webview::Size{900, 1000}, 2.0, false, true},
        {"scaled 200 %: 480 × 480 logical", webview::Size{960, 960}, 2.0, false, false},
        {"scale unknown counts as 1", webview::Size{900, 1000}, std::unexpected(failed), false, false},
        {"minimized is left alone", webview::Size{300, 300}, 1.0, true, false},
        {"minimized unknown: go on", webview::Size{300, 300}, 1.0, std::unexpected(failed), true},
        {"size unknown: nothing", std::unexpected(failed), 1.0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow window;
        window.size = c.size;
        window.scale = c.scale;
        window.minimized = c.minimized;
        ensure_usable_size(window);
        EXPECT_EQ(window.calls, c.maximized ? Calls{"maximize"} : Calls{});
    }
}

TEST(ShowMainWindow, ShowsRestoresChecksSizeAndFocusesInThatOrder) {
    FakeApplication app;
    auto& main = app.add_window("main");
    main.size = webview::Size{300, 900};
    auto& other = app.add_window("page-0");
    show_main_window(app);
    EXPECT_EQ(main.calls, (Calls{"show", "unminimize", "maximize", "focus"}));
    EXPECT_TRUE(other.calls.empty());

    main.calls.clear();
    main.size = webview::Size{1440, 900};
    show_main_window(app);
    EXPECT_EQ(main.calls, (Calls{"show", "unminimize", "focus"}));
}

TEST(ShowMainWindow, WithoutAMainWindowNothingHappens) {
    FakeApplication app;
    auto& other = app.add_window("page-0");
    show_main_window(app);
    EXPECT_TRUE(other.calls.empty());
}

}  // namespace
}  // namespace vantrel
