// The window module against the stand-in engine (tests/webview2_standin), which lies beside this
// program as its WebView2Loader.dll: the main window as the shell makes it (the core's settings,
// new-window gate, permission prompt and event handler), what the module asks of the engine, and
// what it does with the engine's events.
#include "win32_window/window_test_app.hpp"

#include "app/page_commands.hpp"
#include "app/run_events.hpp"
#include "supervision/startup_error.hpp"
#include "support/temp_folder.hpp"
#include "support/win32_child.hpp"
#include "webview/win32/icons.hpp"
#include "webview2_standin/protocol.hpp"
#include "webview2_standin/standin_client.hpp"
#include "windows/badge_image.hpp"
#include "windows/navigation_policy.hpp"
#include "windows/page_recovery.hpp"
#include "windows/permission_prompt.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::spin_until;
using test::window_test_application;
using test::standin::Fields;
using test::standin::Record;

// The address the engine reports for the loading page; navigate("index.html") on the main window
// lands here, as back_to_loading_page relies on.
constexpr std::string_view LOADING_PAGE = "vantrel-app://localhost/index.html";
// The server's origin: the tests use it for a page the main window may load, for a frame and a
// page that get no page commands, and for the origin whose microphone request the shell asks about
// itself.
constexpr std::string_view SERVER_PAGE = "http://127.0.0.1:4317/";

// One main window and one engine journal are shared by every test. SetUpTestSuite makes them once,
// and a test that moves the main window elsewhere or changes its handlers puts it back, since the
// tests after it start from the loading page. Every wait reads the journal, whose records are
// numbered in arrival order; mark() gives a position and the waits take it as `from`, so a test
// looks only at what its own actions caused.
class EngineTest : public ::testing::Test {
protected:
    // The journal variable is set before the window is made, so the engine the window loads writes
    // to the file the Engine client reads. The permission and event handlers go on as the shell
    // attaches them, and setup ends only once view 1, the first web view, has finished its first
    // navigation.
    static void SetUpTestSuite() {
        // Wine hands out small process ids again: a journal of an earlier run may have this name.
        journal_ = std::filesystem::temp_directory_path() /
                   ("vantrel-window-engine-" + std::to_string(::GetCurrentProcessId()) + ".jsonl");
        // Removed so that records left under the same name by an earlier run are not read as this
        // run's.
        std::filesystem::remove(journal_);
        ::SetEnvironmentVariableW(standin::JOURNAL_VARIABLE, journal_.c_str());
        engine_ = std::make_unique<test::standin::Engine>(::GetCurrentProcessId(), journal_);

        auto& app = window_test_application();
        // Made with the shell's own main window settings, so what the engine sees is what the
        // shell would ask for.
        auto created = app.create_window(main_window_settings_for(app));
        ASSERT_TRUE(created.has_value()) << created.error().message;
        // The cast relies on this test application making Win32 windows.
        main_ = static_cast<webview::win32::Win32Window*>(*created);
        // Read right after create_window, before the engine has loaded anything, which the
        // loading-page test checks.
        auto url = main_->current_url();
        first_url_ = url ? *url : "";
        attach_permission_handler(app, *main_);
        attach_main_window_event_handler(app, *main_);
        ASSERT_TRUE(wait_record("navigation_completed", {{"view", "1"}}));
    }

    // Whatever a test (or the suite's setup, for the first one) led the module to do, it never
    // misused the engine.
    void TearDown() override {
        // What the engine still has queued (a deferral's continuation, say) runs first.
        spin_until([] { return false; }, 200ms);
        // The position is taken before the check, so the next test's check starts where this one's
        // ended; the first test's check also covers what setup did.
        const auto until = mark();
        // Misuse is looked for only among records from checked_until_ on, leaving out the events
        // named in misuse_on_purpose_, which starts empty for each test as a per-test member.
        auto misuse = engine_->misuse(checked_until_, misuse_on_purpose_);
        checked_until_ = until;
        EXPECT_TRUE(misuse.empty()) << "the module misused the engine:\n" << test::standin::describe(misuse);
    }

    // The page command handler is cleared first, since a test's handler may capture locals that no
    // longer exist; the engine client goes before the journal variable is cleared.
    static void TearDownTestSuite() {
        test::set_page_command_handler(nullptr);
        engine_.reset();
        ::SetEnvironmentVariableW(standin::JOURNAL_VARIABLE, nullptr);
    }

    // Runs `work` on another thread while this one runs its messages (the engine's commands run
    // from this thread's loop).
    template <typename Work>
    static auto off_ui_thread(Work work) -> decltype(work()) {
        // An optional, so the result type need not be default-constructible; it is filled only
        // when work() returns.
        std::optional<decltype(work())> result;
        std::exception_ptr failure;
        std::atomic<bool> done{false};
        // The engine's command call waits for an answer that is made only from this thread's
        // message loop, so calling it here directly would wait on itself; the worker waits instead
        // while spin_until keeps the loop running.
        std::thread worker([&] {
            try {
                result.emplace(work());
            } catch (...) {
                // An exception from work() is carried back and thrown again on the calling thread,
                // where the test sees it.
                failure = std::current_exception();
            }
            done = true;
        });
        // Spins for up to 60 seconds; join below then waits for the worker in any case.
        spin_until([&] { return done.load(); }, 60s);
        worker.join();
        if (failure) std::rethrow_exception(failure);
        // Reached only when no exception was caught, so result was filled by emplace.
        return std::move(*result);
    }

    // Sends one command to the engine by verb and fields, from a worker thread, and returns the
    // engine's reply record, whose "ok" flag and "error" field tell how it went.
    static Record command(const std::string& verb, Fields fields) {
        return off_ui_thread([&] { return engine_->command(verb, fields); });
    }

    // Polls with a zero wait so the message loop runs between polls and the module can handle what
    // the engine sends; looks only at records from position `from` on and returns nothing if none
    // matched within `limit`.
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

    // The number of records so far; passed later as `from`, it keeps earlier records out. With 40
    // records, mark() gives 40 and a wait from 40 sees only the 41st record on.
    static std::size_t mark() { return engine_->count(); }

    // The records of this event from `from` on, once there are at least `count` of them.
    static std::vector<Record> records_after(std::size_t from, const std::string& event, std::size_t count) {
        // Rebuilt from the whole journal on each pass, since records keep arriving while the loop
        // runs; returns what it found even if the spin gives up, so callers check the count.
        std::vector<Record> found;
        spin_until([&] {
            found.clear();
            auto all = engine_->records();
            for (std::size_t i = from; i < all.size(); ++i)
                if (all[i].event() == event) found.push_back(all[i]);
            return found.size() >= count;
        });
        return found;
    }

    // Back on the loading page, as the supervisor sends it there.
    static void back_to_loading_page() {
        // Records from here on only, so an earlier completion of the loading page is not taken for
        // this one.
        const auto from = mark();
        // A relative address, resolved to LOADING_PAGE as the wait below expects.
        ASSERT_TRUE(main_->navigate("index.html").has_value());
        ASSERT_TRUE(
            wait_record("navigation_completed", {{"view", "1"}, {"uri", std::string(LOADING_PAGE)}}, from));
    }

    // Takes the nonce attribute of the first style tag in a response's body, or an empty string if
    // there is none: a body with <style nonce="q1"> gives "q1".
    static std::string nonce_of(const Record& response) {
        std::smatch nonce;
        const std::string& body = response.get("body");
        return std::regex_search(body, nonce, std::regex("<style nonce=\"([^\"]+)\"")) ? nonce[1].str() : "";
    }

    // Per-process journal path, kept for the suite's life.
    static inline std::filesystem::path journal_;
    static inline std::unique_ptr<test::standin::Engine> engine_;
    // Set once by SetUpTestSuite and used by every test.
    static inline webview::win32::Win32Window* main_ = nullptr;
    // The main window's address as read right after it was made.
    static inline std::string first_url_;
    // Journal position up to which TearDown has checked for misuse; static, so it carries from one
    // test to the next.
    static inline std::size_t checked_until_ = 0;
    // The misuse records a test raises on purpose, by event.
    std::vector<std::string> misuse_on_purpose_;
};

TEST_F(EngineTest, TheEnvironmentHasTheBrowserArgumentsAndTheShellsOwnScheme) {
    // With no `from`, this is the first environment the journal holds, the one asked for during
    // setup.
    auto environment = wait_record("environment_requested");
    ASSERT_TRUE(environment);
    EXPECT_EQ(environment->get("answer"), "created");
    EXPECT_EQ(environment->get("additional_browser_arguments"),
              "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
              "--autoplay-policy=no-user-gesture-required");
    // The shell's scheme with its registration options; searched for, as other schemes may be
    // listed beside it.
    EXPECT_NE(environment->get("custom_schemes").find("vantrel-app secure=1 authority=1"), std::string::npos)
        << environment->get("custom_schemes");
    EXPECT_TRUE(environment->get("user_data_folder").ends_with("\\WebView2"))
        << environment->get("user_data_folder");
    auto controller = wait_record("controller_created", {{"view", "1"}});
    ASSERT_TRUE(controller);
    // The controller was made on the thread that asked for the environment.
    EXPECT_EQ(controller->get("thread"), environment->get("thread"));
    EXPECT_TRUE(
        wait_record("controller_property", {{"name", "DefaultBackgroundColor"}, {"value", "255,10,14,25"}}));
    // Dropped files reach the page.
    EXPECT_TRUE(wait_record("controller_property",
                            {{"view", "1"}, {"name", "AllowExternalDrop"}, {"value", "true"}}));
}

TEST_F(EngineTest, ThePageGoesOnlyWhereTheShellLetsItGo) {
    back_to_loading_page();
    auto from = mark();
    // The navigation starts from the engine's side, as a page would start it, so the shell's
    // navigation gate decides: a file address is cancelled and the window keeps its address.
    command("navigate", {{"view", "1"}, {"uri", "file:///C:/Windows/win.ini"}});
    EXPECT_TRUE(
        wait_record("navigation_cancelled", {{"view", "1"}, {"uri", "file:///C:/Windows/win.ini"}}, from));
    EXPECT_EQ(main_->current_url().value_or(""), LOADING_PAGE);
    from = mark();
    // The server's own pages go through.
    command("navigate", {{"view", "1"}, {"uri", "http://127.0.0.1:4317/tasks"}});
    EXPECT_TRUE(
        wait_record("navigation_completed", {{"view", "1"}, {"uri", "http://127.0.0.1:4317/tasks"}}, from));
    EXPECT_EQ(main_->current_url().value_or(""), "http://127.0.0.1:4317/tasks");
    // Left on the loading page for the tests after it.
    back_to_loading_page();
}

TEST_F(EngineTest, TheMainWindowOpensOnTheLoadingPageWithItsScriptsAlreadyInPlace) {
    EXPECT_EQ(first_url_, LOADING_PAGE);  // known at once, before the engine has loaded it
    // The first navigation of view 1 to the loading page; its seq is compared below with every
    // document script's.
    auto navigate = wait_record("navigate", {{"view", "1"}, {"uri", std::string(LOADING_PAGE)}});
    ASSERT_TRUE(navigate);
    std::vector<std::string> scripts;
    for (const auto& record : engine_->records())
        if (record.event() == "document_script_added" && record.get("view") == "1") {
            // Journal numbers give order across events, so each script was added before the page's
            // first load began.
            EXPECT_LT(record.number("seq"), navigate->number("seq"));
            scripts.push_back(record.get("script"));
        }
    // Exactly two, counted over the whole journal for view 1: the shell marker first, then the
    // bridge with its messageHandlers.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], "window.__VANTREL_SHELL = 'windows';");
    EXPECT_NE(scripts[1].find("messageHandlers"), std::string::npos);
    const HWND window = main_->native_handle();
    EXPECT_TRUE(::IsWindowVisible(window));
    // No caption style: the main window has no system title bar.
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)) & WS_CAPTION, 0u);
}

TEST_F(EngineTest, EveryLoadOfTheLoadingPageHasItsPolicyAndANonceOfItsOwn) {
    // The first loading-page response, served by the shell itself during setup.
    auto first = wait_record("web_resource_response", {{"view", "1"}, {"uri", std::string(LOADING_PAGE)}});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->number("status"), 200);
    const std::string nonce = nonce_of(*first);
    ASSERT_FALSE(nonce.empty());
    const std::string& headers = first->get("headers");
    EXPECT_NE(headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << headers;
    // The policy names this response's own nonce for styles and lets the page connect only to
    // itself and the server; only the start of the script hash is checked.
    EXPECT_NE(
        headers.find("Content-Security-Policy: default-src 'self'; connect-src 'self' http://127.0.0.1:4317; "
                     "style-src 'self' 'unsafe-inline' 'nonce-" +
                     nonce + "'; script-src 'self' 'unsafe-inline' 'sha256-"),
        std::string::npos)
        << headers;

    const auto from = mark();
    // The reload comes from the engine; the reply's "ok" flag says it ran.
    ASSERT_TRUE(command("reload", {{"view", "1"}}).flag("ok"));
    auto second = wait_record("web_resource_response", {{"view", "1"}}, from);
    ASSERT_TRUE(second);
    EXPECT_FALSE(nonce_of(*second).empty());
    // A fresh nonce per load, not one fixed for the process.
    EXPECT_NE(nonce_of(*second), nonce);
}

TEST_F(EngineTest, PageCommandsAnswerTheLoadingPageAndNoOtherOrigin) {
    // Page commands go to the shell's real handler while this test runs; reset at its end.
    test::set_page_command_handler([](webview::Application& app, webview::PageCommandCall call) {
        return handle_page_command(app, std::move(call));
    });
    // The value startup_error gives back, checked in the first answer.
    last_startup_error::set("Vantrel could not start: \"node\" is missing.");
    back_to_loading_page();
    const auto from = mark();
    // A frame of the server's origin inside the page, and a message that is not a call: nothing
    // is answered to either.
    command("web_message",
            {{"view", "1"}, {"source", std::string(SERVER_PAGE)}, {"text", "vantrel:f-1:startup_error"}});
    // Plain text without the vantrel:id:command form is not a call.
    command("web_message", {{"view", "1"}, {"text", "hello"}});
    // A call is "vantrel:", its id, then the command name; the id comes back as "vantrel" in the
    // answer, so a-1 gets {"vantrel":"a-1",...}.
    command("web_message", {{"view", "1"}, {"text", "vantrel:a-1:startup_error"}});
    // An unknown command is answered with ok false and an error naming it.
    command("web_message", {{"view", "1"}, {"text", "vantrel:a-2:restart_the_world"}});
    // Both calls from the loading page are answered, in order, and nothing else.
    command("web_message", {{"view", "1"}, {"text", "vantrel:a-3:startup_error"}});
    // Waits for three answers from `from` on; had the frame's call or the plain text been
    // answered, its answer would come first and the checks below would fail.
    auto answers = records_after(from, "posted_message", 3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].get("json"),
              R"({"vantrel":"a-1","ok":true,"value":"Vantrel could not start: \"node\" is missing."})");
    EXPECT_EQ(answers[1].get("json"),
              R"({"vantrel":"a-2","ok":false,"error":"command restart_the_world not found"})");
    // Only the start is compared, up to the ok flag being true.
    EXPECT_EQ(answers[2].get("json").substr(0, 24), R"({"vantrel":"a-3","ok":tr)");
    // Both reset so that later tests see no startup error and no handler.
    last_startup_error::set("");
    test::set_page_command_handler(nullptr);
}

TEST_F(EngineTest, AnAnswerThatArrivesAfterThePageLeftGoesNowhere) {
    // The reply the handler keeps, to be given after the page has left.
    std::shared_ptr<webview::PageCommandReply> held;
    test::set_page_command_handler([&held](webview::Application&, webview::PageCommandCall call) {
        // The handler keeps the reply and returns true without answering, so the call stays open.
        held = call.reply;
        return true;
    });
    back_to_loading_page();
    command("web_message", {{"view", "1"}, {"text", "vantrel:late-1:restart_server"}});
    // spin_until runs the message loop until the web message has reached the handler.
    ASSERT_TRUE(spin_until([&] { return held != nullptr; }));
    auto from = mark();
    // The main window leaves the loading page for the server's page before the answer is given.
    ASSERT_TRUE(main_->navigate(std::string(SERVER_PAGE)).has_value());
    ASSERT_TRUE(
        wait_record("navigation_completed", {{"view", "1"}, {"uri", std::string(SERVER_PAGE)}}, from));
    from = mark();
    // Answered only now, after the page that asked has gone; the reply is then dropped, as the
    // handler holds a reference to this local.
    held->resolve_null();
    held.reset();
    // A call from the server's page afterwards is answered (refused), and nothing came before it.
    test::set_page_command_handler(nullptr);
    command("web_message", {{"view", "1"}, {"text", "vantrel:s-1:startup_error"}});
    auto posted = wait_record("posted_message", {{"view", "1"}}, from);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->get("json"),
              R"({"vantrel":"s-1","ok":false,"error":"command startup_error not found"})");
    // Back on the loading page for the tests after it.
    back_to_loading_page();
}

TEST_F(EngineTest, APageWindowTakesOverItsRequestAtTheRequestedPositionWithoutTheMainWindowsScripts) {
    auto from = mark();
    // The page asks for a new window with position and size; the engine's answer record tells what
    // the shell did with the request.
    auto done = command("new_window", {{"view", "1"},
                                       {"uri", "http://127.0.0.1:4317/board"},
                                       {"left", "100"},
                                       {"top", "30"},
                                       {"width", "400"},
                                       {"height", "300"}});
    ASSERT_TRUE(done.flag("ok")) << done.get("error");
    auto answer = wait_record("new_window_answer", {{"view", "1"}}, from);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get("answer"), "new_window");
    // The web view the engine made for the new window.
    const std::string view = answer->get("new_view");
    // The new web view loads the request's own address, as a navigation taken over from the
    // request.
    EXPECT_TRUE(wait_record(
        "navigate", {{"view", view}, {"uri", "http://127.0.0.1:4317/board"}, {"how", "new_window"}}, from));
    // No document script was ever added to the new view: the main window's marker and bridge stay
    // off it.
    for (const auto& record : engine_->records()) {
        if (record.event() == "document_script_added") {
            EXPECT_NE(record.get("view"), view);
        }
    }

    // The first page window is labelled "page-0".
    auto* page = static_cast<webview::win32::Win32Window*>(window_test_application().find_window("page-0"));
    ASSERT_NE(page, nullptr);
    const HWND window = page->native_handle();
    EXPECT_TRUE(::IsWindowVisible(window));
    RECT outer{}, client{};
    ::GetWindowRect(window, &outer);
    ::GetClientRect(window, &client);
    // The frame is placed at the requested left and top; the client area is 1200 by 820, not the
    // requested 400 by 300, so only the position comes from the request.
    EXPECT_EQ(outer.left, 100);
    EXPECT_EQ(outer.top, 30);
    EXPECT_EQ(client.right, 1200);
    EXPECT_EQ(client.bottom, 820);

    // Its title follows its document's.
    command("title", {{"view", view}, {"title", "Task board"}});
    // Room enough for the title checked.
    wchar_t title[64]{};
    // Polled, since the title reaches the window through the message loop.
    EXPECT_TRUE(spin_until([&] {
        ::GetWindowTextW(window, title, 64);
        return std::wstring_view(title) == L"Task board";
    }));

    // Closed by the user, it goes for good.
    from = mark();
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    // The close ends the web view's controller, removes the window from the application and
    // destroys its handle.
    EXPECT_TRUE(wait_record("controller_closed", {{"view", view}}, from));
    EXPECT_TRUE(spin_until([&] { return window_test_application().find_window("page-0") == nullptr; }));
    EXPECT_FALSE(::IsWindow(window));
}

// The overlay goes to the taskbar only once Explorer has said the window's button exists, and
// again to every new button: one made when the hidden window is shown, or by a restarted Explorer.
TEST_F(EngineTest, TheBadgeGoesToEveryNewTaskbarButtonOfTheWindow) {
    const HWND window = main_->native_handle();
    // The message Explorer sends once a window's taskbar button exists; registering the same name
    // gives the same id, so the test can send it as Explorer would.
    const UINT button_created = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
    const auto& badge = badge_image();
    // Checks that a record is for the main window and holds exactly the badge image's pixels.
    auto expect_badge = [&](const Record& record) {
        EXPECT_EQ(record.number("window"), reinterpret_cast<std::intptr_t>(window));
        auto pixels = test::standin::hex_bytes(record.get("rgba"));
        EXPECT_TRUE(std::ranges::equal(pixels, badge.rgba)) << "the overlay is not the badge image";
    };
    auto from = mark();
    ASSERT_TRUE(main_->set_overlay_icon(&badge).has_value());
    // Half a second in which no overlay may reach the taskbar, since no button has been announced
    // yet.
    EXPECT_FALSE(wait_record("overlay_icon", {}, from, 500ms)) << "the taskbar was called before the button existed";

    from = mark();
    ::SendMessageW(window, button_created, 0, 0);
    // Announcing the button makes the module give the overlay it has kept.
    auto first = wait_record("overlay_icon", {{"cleared", "false"}}, from);
    ASSERT_TRUE(first);
    expect_badge(*first);

    // Closed to the tray and shown again: a new button, without the overlay until it is given again.
    main_->hide();
    main_->show();
    // Announced again after the window is shown; the overlay kept since set_overlay_icon goes to
    // this button too.
    from = mark();
    ::SendMessageW(window, button_created, 0, 0);
    auto again = wait_record("overlay_icon", {{"cleared", "false"}}, from);
    ASSERT_TRUE(again);
    expect_badge(*again);

    from = mark();
    // Clearing reaches the taskbar at once, as a button already exists.
    ASSERT_TRUE(main_->set_overlay_icon(nullptr).has_value());
    EXPECT_TRUE(wait_record("overlay_icon", {{"cleared", "true"}}, from));
    from = mark();
    ::SendMessageW(window, button_created, 0, 0);
    // A later button gets the cleared state, not the old badge.
    EXPECT_TRUE(wait_record("overlay_icon", {{"cleared", "true"}}, from)) << "a cleared badge came back";
}

TEST_F(EngineTest, WindowActionsAndForeignAddressesOpenNoWindow) {
    const HWND window = main_->native_handle();
    // What the taskbar was given for the main window from `from` on, as the stand-in's recorder
    // in front of it saw it.
    const auto overlay_given = [&](std::size_t from, bool cleared) {
        // Looks for an overlay record numbered past `from`, for the main window, with the wanted
        // cleared flag; a cleared one needs nothing more, a given one must match the badge image
        // in width, height and pixels.
        return std::ranges::any_of(engine_->records(), [&](const Record& record) {
            if (record.event() != "overlay_icon" || static_cast<std::size_t>(record.number("seq")) <= from ||
                record.number("window") != reinterpret_cast<std::intptr_t>(window) ||
                record.flag("cleared") != cleared)
                return false;
            if (cleared) return true;
            const auto& badge = badge_image();
            return record.number("width") == badge.width && record.number("height") == badge.height &&
                   std::ranges::equal(test::standin::hex_bytes(record.get("rgba")), badge.rgba);
        });
    };
    // What the system's rundll32.exe was asked to open (the stand-in in the tests' prefix records
    // its command line there instead of opening anything).
    test::TempFolder folder;
    // The file rundll32's recorder writes to, inside the temporary folder.
    const auto handed_over_record = folder / "rundll32.txt";
    ::SetEnvironmentVariableW(L"VANTREL_SYSTEM_TOOL_RECORD", handed_over_record.c_str());
    // Clears the variable at the end of the test even if an assertion leaves early.
    struct RecordOff {
        ~RecordOff() { ::SetEnvironmentVariableW(L"VANTREL_SYSTEM_TOOL_RECORD", nullptr); }
    } record_off;
    // The non-empty lines of that file, one per hand-over; none if the file was never written.
    const auto handed_over = [&] {
        std::vector<std::string> lines;
        std::error_code error;
        if (!std::filesystem::exists(handed_over_record, error)) return lines;
        std::istringstream text(test::read_file(handed_over_record));
        for (std::string line; std::getline(text, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    };
    const std::string foreign = "https://example.invalid/a?b=c";
    // The command-line tail that opens an address in the default program.
    const std::string hand_over = " url.dll,FileProtocolHandler " + foreign;
    // Exactly one line, ending with that tail and naming rundll32.exe; a second hand-over makes it
    // false.
    const auto handed_over_once = [&] {
        const auto lines = handed_over();
        return lines.size() == 1 && lines[0].ends_with(hand_over) &&
               lines[0].find("rundll32.exe") != std::string::npos;
    };
    struct Case {
        std::string uri;
        std::function<bool(std::size_t from)> effect;
    };
    // Each address is asked for as a new window and polled for its own effect for up to five
    // seconds. On the shell's reserved host, solid with v sets the window's opacity, solid alone
    // takes the layered style away, badge with n gives or clears the overlay, and minimize
    // minimizes.
    const Case cases[] = {
        {"https://vantrel-shell.invalid/solid?v=50",
         [&](std::size_t) {
             // v=50 leaves the window layered at alpha 127.
             BYTE alpha = 0;
             return ::GetLayeredWindowAttributes(window, nullptr, &alpha, nullptr) && alpha == 127;
         }},
        {"https://vantrel-shell.invalid/solid",
         [&](std::size_t) { return (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED) == 0; }},
        {"https://vantrel-shell.invalid/badge?n=3",
         [&](std::size_t from) { return overlay_given(from, false); }},
        {"https://vantrel-shell.invalid/badge?n=0",
         [&](std::size_t from) { return overlay_given(from, true); }},
        {"https://vantrel-shell.invalid/minimize", [&](std::size_t) { return ::IsIconic(window) != FALSE; }},
        // Handed to the default program (the system's rundll32.exe); the rest open nothing at all,
        // which the record shows after the last case.
        {foreign, [&](std::size_t) { return handed_over_once(); }},
        {"file:///C:/Windows/win.ini", [](std::size_t) { return true; }},
        {"about:blank", [](std::size_t) { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto from = mark();
        // The request comes from view 1, the main window's page.
        command("new_window", {{"view", "1"}, {"uri", c.uri}});
        auto answer = wait_record("new_window_answer", {{"view", "1"}}, from);
        ASSERT_TRUE(answer);
        // No case opens a window: every answer is "refused".
        EXPECT_EQ(answer->get("answer"), "refused");
        EXPECT_TRUE(spin_until([&] { return c.effect(from); }, 5s));
    }
    // Time enough for a hand-over that should not have happened to show.
    std::this_thread::sleep_for(1s);
    // Still exactly one hand-over: the file and about:blank addresses handed nothing over.
    EXPECT_TRUE(handed_over_once()) << ::testing::PrintToString(handed_over());
    // The main window comes back from the minimize case for the tests after it.
    main_->unminimize();
    main_->show();
}

TEST_F(EngineTest, TheMicrophoneOfTheServersPagesIsAskedForInTheShellsName) {
    struct Case {
        int button;
        std::string state;
        bool saves_in_profile;
    };
    // Yes allows and the choice is saved in the profile; No denies and is not saved.
    for (const Case& c : {Case{IDYES, "allow", true}, Case{IDNO, "deny", false}}) {
        SCOPED_TRACE(c.state);
        // The dialog's owner, set by the user thread.
        std::atomic<HWND> owner{nullptr};
        // Plays the user on a thread of its own, since this thread runs the dialog's loop: waits
        // for the shell's visible "Vantrel" dialog of class #32770, notes its owner and presses
        // the button.
        std::thread user([&] {
            HWND box = nullptr;
            test::wait_until(
                [&] {
                    return (box = ::FindWindowW(L"#32770", L"Vantrel")) != nullptr && ::IsWindowVisible(box);
                },
                20s);
            // No dialog within 20 seconds: owner stays null and the checks below fail.
            if (!box) return;
            owner = ::GetWindow(box, GW_OWNER);
            ::PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(c.button), 0);
        });
        const auto from = mark();
        // The microphone request comes from the server's page.
        command("permission", {{"view", "1"}, {"kind", "microphone"}, {"uri", std::string(SERVER_PAGE)}});
        auto answer = wait_record("permission_answer", {{"view", "1"}}, from);
        // Joined only once the answer is in, as the dialog closes when the user thread presses its
        // button.
        user.join();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->get("state"), c.state);
        EXPECT_EQ(answer->flag("saves_in_profile"), c.saves_in_profile);
        // The dialog belongs to the main window.
        EXPECT_EQ(owner.load(), main_->native_handle());
    }
    // The camera, and the microphone for any other origin, take the engine's own course.
    for (const auto& [kind, uri] : {std::pair{"camera", std::string(SERVER_PAGE)},
                                    std::pair{"microphone", std::string("http://localhost:4317/")}}) {
        SCOPED_TRACE(kind);
        const auto from = mark();
        command("permission", {{"view", "1"}, {"kind", kind}, {"uri", uri}});
        auto answer = wait_record("permission_answer", {{"view", "1"}}, from);
        ASSERT_TRUE(answer);
        // "default" leaves the choice to the engine, and no dialog of the shell's appears.
        EXPECT_EQ(answer->get("state"), "default");
        EXPECT_TRUE(answer->flag("saves_in_profile"));
        EXPECT_EQ(::FindWindowW(L"#32770", L"Vantrel"), nullptr);
    }
}

TEST_F(EngineTest, ClosingTheMainWindowHidesIt) {
    // With the tray icon the shell always has: the window comes back from there.
    webview::TraySpec tray_spec;
    tray_spec.id = "vantrel";
    tray_spec.tooltip = "Vantrel";
    tray_spec.icon = window_test_application().default_window_icon();
    tray_spec.items = {{"open", "Open Vantrel"}};
    // The tray is in place and shown before the window is closed.
    ASSERT_TRUE(window_test_application().create_tray(tray_spec).has_value());
    ASSERT_TRUE(window_test_application().tray_shown());
    const HWND window = main_->native_handle();
    // Shown first, so that hiding can be seen.
    main_->show();
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(spin_until([&] { return !::IsWindowVisible(window); }));
    // Hidden, not destroyed: the same handle lives and the application still finds it as "main".
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_EQ(window_test_application().find_window("main"), main_);
    // Shown again for the tests after it.
    main_->show();
    EXPECT_TRUE(::IsWindowVisible(window));
}

TEST_F(EngineTest, TheShellNavigatesAndRunsScriptsInTheMainWindow) {
    auto from = mark();
    // Query and fragment are kept as given.
    ASSERT_TRUE(main_->navigate("http://127.0.0.1:4317/?window=k-1#/task/abc-123").has_value());
    // Until the engine has it, the address asked for is the window's.
    EXPECT_EQ(main_->current_url().value_or(""), "http://127.0.0.1:4317/?window=k-1#/task/abc-123");
    // The record with how "Navigate" is the module's own navigation call.
    auto navigate = wait_record("navigate", {{"view", "1"}, {"how", "Navigate"}}, from);
    ASSERT_TRUE(navigate);
    EXPECT_EQ(navigate->get("uri"), "http://127.0.0.1:4317/?window=k-1#/task/abc-123");
    ASSERT_TRUE(wait_record("navigation_completed", {{"view", "1"}}, from));
    from = mark();
    // The script is handed to the engine unchanged, as the record below shows.
    ASSERT_TRUE(main_->run_script("window.__vantrelSolid && window.__vantrelSolid(100)").has_value());
    auto script = wait_record("script", {{"view", "1"}}, from);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->get("script"), "window.__vantrelSolid && window.__vantrelSolid(100)");
    // Back on the loading page for the tests after it.
    back_to_loading_page();
}

// ---- The engine's processes failing ---------------------------------------------------------------
// The browser process's end replaces every web view of the application: these come last.

// The records of this event from `from` on whose fields have these values.
std::vector<Record> records_of(const std::vector<Record>& all, std::size_t from, const std::string& event,
                               const Fields& matching = {}) {
    // Unlike the waits, reads a journal snapshot once; an empty `matching` takes every record of
    // the event, and each listed field must be equal.
    std::vector<Record> found;
    for (std::size_t i = from; i < all.size(); ++i) {
        bool matches = all[i].event() == event;
        for (const auto& [name, value] : matching) matches = matches && all[i].get(name) == value;
        if (matches) found.push_back(all[i]);
    }
    return found;
}

std::string parent_text(webview::win32::Win32Window* window) {
    // The window handle as a decimal integer, the form in which the engine records a controller's
    // parent window.
    return std::to_string(reinterpret_cast<std::intptr_t>(window->native_handle()));
}

TEST_F(EngineTest, ARenderProcessThatExitsOrHangsLoadsTheAddressAgain) {
    back_to_loading_page();
    struct Case {
        const char* kind;
        bool loads_again;
    };
    // A frame's renderer is the engine's own business: the page is still there.
    for (const Case& c : {Case{"render_exited", true}, Case{"render_unresponsive", true},
                          Case{"frame_render_exited", false}}) {
        SCOPED_TRACE(c.kind);
        const auto from = mark();
        // The engine reports a failure of the given kind for view 1.
        ASSERT_TRUE(command("process_failed", {{"view", "1"}, {"kind", c.kind}}).flag("ok"));
        if (c.loads_again) {
            EXPECT_TRUE(wait_record("navigation_completed", {{"view", "1"}, {"uri", std::string(LOADING_PAGE)}}, from));
            // Exactly one navigation, to the address the page had: the module loads it again once,
            // not in a loop.
            const auto loads = records_of(engine_->records(), from, "navigate", {{"view", "1"}});
            ASSERT_EQ(loads.size(), 1u);
            EXPECT_EQ(loads[0].get("uri"), LOADING_PAGE);
        } else {
            // Half a second for a load that must not happen.
            spin_until([] { return false; }, 500ms);
            EXPECT_TRUE(records_of(engine_->records(), from, "navigate").empty());
        }
    }
    // The same web view throughout.
    EXPECT_TRUE(records_of(engine_->records(), 0, "controller_closed", {{"view", "1"}}).empty());
}

TEST_F(EngineTest, APageThatKeepsFailingStopsOnTheLoadingPagesErrorState) {
    auto& app = window_test_application();
    back_to_loading_page();
    // The main window's page handler alone handles the failures here; the handler setup attached
    // is put back at the end.
    main_->set_event_handler(main_window_page_handler(app));
    // With N for PAGE_FAILURES_BEFORE_GIVING_UP, failures 1 to N−1 each bring the loading page
    // back and failure N leaves it on the stopped address: with N of 3, two reloads, then the
    // stop.
    for (std::size_t failure = 1; failure < PAGE_FAILURES_BEFORE_GIVING_UP; ++failure) {
        const auto from = mark();
        command("process_failed", {{"view", "1"}, {"kind", "render_exited"}});
        ASSERT_TRUE(wait_record("navigation_completed", {{"view", "1"}, {"uri", std::string(LOADING_PAGE)}}, from));
    }
    const auto from = mark();
    command("process_failed", {{"view", "1"}, {"kind", "render_exited"}});
    // The stopped address is made from the app's origin.
    const std::string stopped = stopped_page_address(app.app_origin());
    EXPECT_TRUE(wait_record("navigation_completed", {{"view", "1"}, {"uri", stopped}}, from));
    // Half a second for further loads to show.
    spin_until([] { return false; }, 500ms);
    // Loaded once, not in a loop.
    const auto loads = records_of(engine_->records(), from, "navigate", {{"view", "1"}});
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].get("uri"), stopped);
    // Setup's handler back on the main window for the tests after it.
    attach_main_window_event_handler(app, *main_);
}

TEST_F(EngineTest, ABrowserProcessThatExitsGetsEveryWindowANewWebViewOnItsLastAddress) {
    auto& app = window_test_application();
    // A second window beside the main one, as the shell makes it.
    auto settings = main_window_settings_for(app);
    // The shell's main window settings under a label of its own.
    settings.label = "second";
    auto before = mark();
    auto created = app.create_window(settings);
    ASSERT_TRUE(created.has_value());
    auto* second = static_cast<webview::win32::Win32Window*>(*created);
    // The second window's controller, found by its frame's handle.
    ASSERT_TRUE(wait_record("controller_created", {{"parent_window", parent_text(second)}}, before));
    before = mark();
    // The main page on a server address, which it must show again once the engine is replaced.
    command("navigate", {{"view", "1"}, {"uri", "http://127.0.0.1:4317/tasks"}});
    ASSERT_TRUE(wait_record("navigation_completed", {{"view", "1"}, {"uri", "http://127.0.0.1:4317/tasks"}}, before));
    // The frame's handle, to check that the frame survives.
    HWND frame = main_->native_handle();

    const auto from = mark();
    // The browser process's end is reported once, on view 1.
    ASSERT_TRUE(command("process_failed", {{"view", "1"}, {"kind", "browser_exited"}}).flag("ok"));

    // One new environment, with the first one's options and profile.
    auto environment = wait_record("environment_requested", {}, from);
    ASSERT_TRUE(environment);
    // From the journal's start: the environment made during setup, to compare options with.
    auto first = wait_record("environment_requested");
    ASSERT_TRUE(first);
    EXPECT_EQ(environment->get("answer"), "created");
    // Same arguments, profile folder and schemes as the first.
    for (const char* option : {"additional_browser_arguments", "user_data_folder", "custom_schemes"})
        EXPECT_EQ(environment->get(option), first->get(option)) << option;
    // The main window's frame was on the screen before the first environment was asked for, and
    // the frames stay there while the engine is replaced.
    EXPECT_NE(first->get("visible_windows").find("Vantrel Beta"), std::string::npos) << first->get("visible_windows");
    // The frame with that title is still visible when the new environment is asked for.
    EXPECT_NE(environment->get("visible_windows").find("Vantrel Beta"), std::string::npos);

    // The main window's new web view, in the same frame: handlers, settings, scripts and bridge,
    // then the address it showed.
    auto made = wait_record("controller_created", {{"parent_window", parent_text(main_)}}, from);
    ASSERT_TRUE(made);
    // A new view name: the old web view is gone, the frame is the same.
    const std::string view = made->get("view");
    EXPECT_EQ(main_->native_handle(), frame);
    ASSERT_TRUE(wait_record("navigation_completed", {{"view", view}, {"uri", "http://127.0.0.1:4317/tasks"}}, from));
    const auto all = engine_->records();
    // Two document scripts again on the new view, the shell marker first.
    const auto scripts = records_of(all, from, "document_script_added", {{"view", view}});
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].get("script"), "window.__VANTREL_SHELL = 'windows';");
    EXPECT_NE(scripts[1].get("script").find("vantrel"), std::string::npos);
    // The new view has the handlers for navigation, new windows, web messages and process
    // failures.
    for (const char* event : {"NavigationStarting", "NewWindowRequested", "WebMessageReceived", "ProcessFailed"})
        EXPECT_FALSE(records_of(all, from, "handler_added", {{"view", view}, {"name", event}}).empty()) << event;
    EXPECT_FALSE(records_of(all, from, "controller_property", {{"view", view}, {"name", "DefaultBackgroundColor"}}).empty());
    // Its first navigation is to the address the main window last showed, not to the loading page.
    const auto navigations = records_of(all, from, "navigate", {{"view", view}});
    ASSERT_FALSE(navigations.empty());
    EXPECT_EQ(navigations[0].get("uri"), "http://127.0.0.1:4317/tasks");
    // The other window has its web view again too, in the one new environment.
    EXPECT_TRUE(wait_record("controller_created", {{"parent_window", parent_text(second)}}, from));
    // Both windows share the one new environment: only one was asked for since the failure.
    EXPECT_EQ(records_of(engine_->records(), from, "environment_requested").size(), 1u);

    // The bridge answers on the new web view.
    test::set_page_command_handler([](webview::Application& shell, webview::PageCommandCall call) {
        return handle_page_command(shell, std::move(call));
    });
    // Back to the loading page, on the new view.
    ASSERT_TRUE(main_->navigate("index.html").has_value());
    ASSERT_TRUE(wait_record("navigation_completed", {{"view", view}, {"uri", std::string(LOADING_PAGE)}}, from));
    // Position after that navigation, so only the answer to r-1 counts.
    const auto asked = mark();
    command("web_message", {{"view", view}, {"text", "vantrel:r-1:startup_error"}});
    auto answer = wait_record("posted_message", {{"view", view}}, asked);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get("json").substr(0, 24), R"({"vantrel":"r-1","ok":tr)");
    test::set_page_command_handler(nullptr);
}

}  // namespace
}  // namespace vantrel
