// The windows outlive the engine's processes, against the stand-in engine: a render process that
// exits or hangs makes the window load its address again, a page that keeps failing stops on the
// loading page's error state, and a browser process that exits gets every window a web view in
// a new environment, with everything it had, on the address it showed.
//
// The browser process's end replaces the web views of every window of the test application: these
// tests run after all others of the program (their file is linked last).
#include "win32_window/window_test_app.hpp"

#include "app/page_commands.hpp"
#include "webview2_standin/protocol.hpp"
#include "webview2_standin/standin_client.hpp"
#include "windows/navigation_policy.hpp"
#include "windows/page_recovery.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::spin_until;
using test::window_test_application;
using test::standin::Fields;
using test::standin::Record;

constexpr std::string_view LOADING_PAGE = "vantrel-app://localhost/index.html";

class EngineRecoveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The stand-in keeps the journal it opened first: the one of the engine's other tests when
        // they ran before in this process.
        journal_ = std::filesystem::temp_directory_path() /
                   ("vantrel-window-engine-" + std::to_string(::GetCurrentProcessId()) + ".jsonl");
        ::SetEnvironmentVariableW(standin::JOURNAL_VARIABLE, journal_.c_str());
        engine_ = std::make_unique<test::standin::Engine>(::GetCurrentProcessId(), journal_);
    }

    static void TearDownTestSuite() {
        test::set_page_command_handler(nullptr);
        engine_.reset();
        ::SetEnvironmentVariableW(standin::JOURNAL_VARIABLE, nullptr);
    }

    // A window as the shell makes its main window, under a label of its own; its view's id.
    static std::pair<webview::win32::Win32Window*, std::string> open_window(const std::string& label) {
        auto& app = window_test_application();
        const auto from = mark();
        auto settings = main_window_settings_for(app);
        settings.label = label;
        auto created = app.create_window(settings);
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().message);
        if (!created) return {nullptr, ""};
        auto* window = static_cast<webview::win32::Win32Window*>(*created);
        const std::string view = view_of(window, from);
        EXPECT_TRUE(wait_record("navigation_completed", {{"view", view}}, from));
        return {window, view};
    }

    // The id of the web view made for the window's frame from `from` on.
    static std::string view_of(webview::win32::Win32Window* window, std::size_t from) {
        const std::string parent = std::to_string(reinterpret_cast<std::intptr_t>(window->native_handle()));
        auto made = wait_record("controller_created", {{"parent_window", parent}}, from);
        EXPECT_TRUE(made) << "no web view for the window";
        return made ? made->get("view") : "";
    }

    template <typename Work>
    static auto off_ui_thread(Work work) -> decltype(work()) {
        std::optional<decltype(work())> result;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result.emplace(work());
            done = true;
        });
        spin_until([&] { return done.load(); }, 60s);
        worker.join();
        return std::move(*result);
    }

    static Record command(const std::string& verb, Fields fields) {
        return off_ui_thread([&] { return engine_->command(verb, fields); });
    }

    static std::optional<Record> wait_record(const std::string& event, const Fields& matching = {},
                                             std::size_t from = 0, std::chrono::milliseconds limit = 20s) {
        std::optional<Record> found;
        spin_until(
            [&] {
                found = engine_->wait_for_event(event, matching, 0ms, from);
                return found.has_value();
            },
            limit);
        return found;
    }

    static std::size_t mark() { return engine_->count(); }

    static std::vector<Record> records_from(std::size_t from, const std::string& event, const Fields& matching = {}) {
        std::vector<Record> found;
        auto all = engine_->records();
        for (std::size_t i = from; i < all.size(); ++i) {
            bool matches = all[i].event() == event;
            for (const auto& [name, value] : matching) matches = matches && all[i].get(name) == value;
            if (matches) found.push_back(all[i]);
        }
        return found;
    }

    static inline std::filesystem::path journal_;
    static inline std::unique_ptr<test::standin::Engine> engine_;
};

TEST_F(EngineRecoveryTest, APageProcessThatExitsOrHangsLoadsTheAddressAgain) {
    auto [window, view] = open_window("recovery-render");
    ASSERT_TRUE(window);
    struct Case {
        const char* kind;
        bool loads_again;
    };
    // A frame's renderer is the engine's own business: the page is still there.
    for (const Case& c : {Case{"render_exited", true}, Case{"render_unresponsive", true},
                          Case{"frame_render_exited", false}}) {
        SCOPED_TRACE(c.kind);
        const auto from = mark();
        ASSERT_TRUE(command("process_failed", {{"view", view}, {"kind", c.kind}}).flag("ok"));
        if (c.loads_again) {
            EXPECT_TRUE(wait_record("navigate", {{"view", view}, {"uri", std::string(LOADING_PAGE)}}, from));
            EXPECT_TRUE(wait_record("navigation_completed", {{"view", view}}, from));
        } else {
            spin_until([] { return false; }, 500ms);
            EXPECT_TRUE(records_from(from, "navigate", {{"view", view}}).empty());
        }
    }
    // The same web view throughout.
    EXPECT_TRUE(records_from(0, "controller_closed", {{"view", view}}).empty());
}

TEST_F(EngineRecoveryTest, APageThatKeepsFailingStopsOnTheLoadingPagesErrorState) {
    auto& app = window_test_application();
    auto [window, view] = open_window("recovery-loop");
    ASSERT_TRUE(window);
    window->set_event_handler(main_window_page_handler(app));
    for (int failure = 1; failure < static_cast<int>(PAGE_FAILURES_BEFORE_GIVING_UP); ++failure) {
        const auto from = mark();
        command("process_failed", {{"view", view}, {"kind", "render_exited"}});
        ASSERT_TRUE(wait_record("navigation_completed", {{"view", view}, {"uri", std::string(LOADING_PAGE)}}, from));
    }
    const auto from = mark();
    command("process_failed", {{"view", view}, {"kind", "render_exited"}});
    const std::string stopped = stopped_page_address(app.app_origin());
    EXPECT_TRUE(wait_record("navigation_completed", {{"view", view}, {"uri", stopped}}, from));
    spin_until([] { return false; }, 500ms);
    auto loads = records_from(from, "navigate", {{"view", view}});
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].get("uri"), stopped);
    // Loaded once more, not in a loop; the window's handler is the test's again afterwards.
    window->set_event_handler(nullptr);
}

TEST_F(EngineRecoveryTest, ABrowserProcessThatExitsGetsEveryWindowANewWebViewOnItsLastAddress) {
    auto& app = window_test_application();
    auto [window, view] = open_window("recovery-browser");
    ASSERT_TRUE(window);
    HWND frame = window->native_handle();
    const auto before = mark();
    command("navigate", {{"view", view}, {"uri", "http://127.0.0.1:4317/tasks"}});
    ASSERT_TRUE(wait_record("navigation_completed", {{"view", view}, {"uri", "http://127.0.0.1:4317/tasks"}}, before));

    const auto from = mark();
    ASSERT_TRUE(command("process_failed", {{"view", view}, {"kind", "browser_exited"}}).flag("ok"));

    // A new environment with the first one's options and profile.
    auto environment = wait_record("environment_requested", {}, from);
    ASSERT_TRUE(environment);
    auto first = engine_->wait_for_event("environment_requested", {}, 0ms, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(environment->get("answer"), "created");
    for (const char* option : {"additional_browser_arguments", "user_data_folder", "custom_schemes"})
        EXPECT_EQ(environment->get(option), first->get(option)) << option;
    // The main window's frame was on the screen before the first environment was asked for,
    // and the frames stay there while the engine is replaced.
    EXPECT_NE(first->get("visible_windows").find("Vantrel Beta"), std::string::npos) << first->get("visible_windows");
    EXPECT_NE(environment->get("visible_windows").find("Vantrel Beta"), std::string::npos);

    // This window's new web view, in the same frame: its handlers, settings, scripts and bridge,
    // then the address it showed.
    const std::string fresh = view_of(window, from);
    ASSERT_NE(fresh, view);
    EXPECT_EQ(window->native_handle(), frame);
    ASSERT_TRUE(wait_record("navigation_completed", {{"view", fresh}, {"uri", "http://127.0.0.1:4317/tasks"}}, from));
    const auto scripts = records_from(from, "document_script_added", {{"view", fresh}});
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].get("script"), "window.__VANTREL_SHELL = 'windows';");
    EXPECT_NE(scripts[1].get("script").find("vantrel"), std::string::npos);
    for (const char* event : {"NavigationStarting", "NewWindowRequested", "WebMessageReceived", "ProcessFailed"})
        EXPECT_FALSE(records_from(from, "handler_added", {{"view", fresh}, {"name", event}}).empty()) << event;
    EXPECT_TRUE(wait_record("controller_property", {{"view", fresh}, {"name", "DefaultBackgroundColor"}}, from));
    auto navigations = records_from(from, "navigate", {{"view", fresh}});
    ASSERT_FALSE(navigations.empty());
    EXPECT_EQ(navigations[0].get("uri"), "http://127.0.0.1:4317/tasks");

    // The other windows have their web views again too, in the one new environment.
    for (const char* label : {"recovery-render", "recovery-loop", "main"}) {
        auto* other = static_cast<webview::win32::Win32Window*>(app.find_window(label));
        if (other) {
            EXPECT_FALSE(view_of(other, from).empty()) << label;
        }
    }
    EXPECT_EQ(records_from(from, "environment_requested").size(), 1u);

    // The bridge answers on the new web view.
    test::set_page_command_handler([](webview::Application& shell, webview::PageCommandCall call) {
        return handle_page_command(shell, std::move(call));
    });
    ASSERT_TRUE(window->navigate("index.html").has_value());
    ASSERT_TRUE(wait_record("navigation_completed", {{"view", fresh}, {"uri", std::string(LOADING_PAGE)}}, from));
    const auto asked = mark();
    command("web_message", {{"view", fresh}, {"text", "vantrel:r-1:startup_error"}});
    auto answer = wait_record("posted_message", {{"view", fresh}}, asked);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get("json").substr(0, 24), R"({"vantrel":"r-1","ok":tr)");
    test::set_page_command_handler(nullptr);
}

}  // namespace
}  // namespace vantrel
