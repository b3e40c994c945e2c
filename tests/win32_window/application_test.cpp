// The application around the windows: posting to the UI thread, the tray icon and its menu, the
// Yes/No question, and what a window needs of the engine when there is none.
#include "win32_window/window_test_app.hpp"

#include "support/temp_folder.hpp"
#include "support/win32_child.hpp"
#include "webview/win32/frame_window.hpp"
#include "webview/win32/message_box.hpp"
#include "webview/win32/tray_icon.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::spin_until;
using test::window_test_application;
using webview::win32::TrayIcon;

// Waits on another thread for a top-level window of this class and title to be visible.
HWND wait_for_window(const wchar_t* window_class, const wchar_t* title,
                     std::chrono::milliseconds limit = 20s) {
    HWND found = nullptr;
    test::wait_until(
        [&] {
            found = ::FindWindowW(window_class, title);
            return found != nullptr && ::IsWindowVisible(found);
        },
        limit);
    return found;
}

TEST(WindowApplication, PostsRunOnTheUiThreadInOrder) {
    auto& app = window_test_application();
    const DWORD ui_thread = ::GetCurrentThreadId();
    std::vector<int> order;
    std::atomic<bool> off_thread{false};
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i)
            app.post([&, i] {
                if (::GetCurrentThreadId() != ui_thread) off_thread = true;
                order.push_back(i);
            });
    });
    poster.join();
    // Posted from the UI thread too: never run inside the call.
    bool ran_inside = true;
    app.post([&] { ran_inside = false; });
    EXPECT_TRUE(ran_inside);
    ASSERT_TRUE(spin_until([&] { return order.size() == 50 && !ran_inside; }));
    EXPECT_FALSE(off_thread);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

// A task that is never run is destroyed; what it holds may post again as it goes (a reply that
// answers from its destructor does), which must not wait for the lock its own post holds.
TEST(WindowApplication, ATaskThatIsNotRunMayPostAsItIsDestroyed) {
    struct PostsWhenDestroyed {
        webview::Application* app;
        std::atomic<int>* posted;
        ~PostsWhenDestroyed() {
            app->post([] {});
            ++*posted;
        }
    };
    std::atomic<int> posted{0};
    std::atomic<bool> done{false};
    // On a thread of its own, so that a deadlock is a failure here and not a hung test program.
    std::thread worker([&] {
        webview::ApplicationConfig config;
        config.application_id = test::window_test_application_id() + ".never-run";
        {
            // Never run: what is posted waits for a loop that never comes, and goes with it.
            webview::win32::Win32Application app(config);
            app.post([holder = std::make_shared<PostsWhenDestroyed>(&app, &posted)] {});
        }
        done = true;
    });
    const bool finished = spin_until([&] { return done.load(); }, 10s);
    if (!finished) {
        worker.detach();
        FAIL() << "destroying a task that posts again deadlocked";
    }
    worker.join();
    EXPECT_EQ(posted.load(), 1);
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        webview::TraySpec tray_spec;
        tray_spec.id = "vantrel";
        tray_spec.tooltip = "Vantrel";
        tray_spec.icon = window_test_application().default_window_icon();
        tray_spec.items = {{"open", "Open Vantrel"},
                           {"solid", "Make the window solid"},
                           {"restart", "Restart Vantrel server"},
                           {"quit", "Quit Vantrel window"},
                           {"quit-all", "Quit Vantrel and stop agents"}};
        tray_spec.on_menu = [this](std::string_view id) { chosen.emplace_back(id); };
        tray_spec.on_event = [this](webview::TrayEventKind kind) { events.push_back(kind); };
        auto created = window_test_application().create_tray(tray_spec);
        ASSERT_TRUE(created.has_value()) << created.error().message;
        tray = window_test_application().tray();
        ASSERT_NE(tray, nullptr);
    }
    void notify(WORD event, WPARAM anchor = 0) {
        ::SendMessageW(tray->window(), TrayIcon::CALLBACK_MESSAGE, anchor,
                       MAKELPARAM(event, TrayIcon::ICON_ID));
    }
    TrayIcon* tray = nullptr;
    std::vector<std::string> chosen;
    std::vector<webview::TrayEventKind> events;
};

std::wstring menu_text(HMENU menu, int position) {
    wchar_t text[128]{};
    ::GetMenuStringW(menu, static_cast<UINT>(position), text, 128, MF_BYPOSITION);
    return text;
}

TEST_F(TrayTest, TheIconIsTheApplicationsAndTheMenuHoldsTheFiveItemsInOrder) {
    EXPECT_NE(tray->icon(), nullptr);
    HMENU menu = tray->menu();
    ASSERT_EQ(::GetMenuItemCount(menu), 5);
    const wchar_t* texts[] = {L"Open Vantrel", L"Make the window solid", L"Restart Vantrel server",
                              L"Quit Vantrel window", L"Quit Vantrel and stop agents"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(menu_text(menu, i), texts[i]);
    // The icon is there: the notification area knows it.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray->window();
    data.uID = TrayIcon::ICON_ID;
    EXPECT_TRUE(::Shell_NotifyIconW(NIM_MODIFY, &data));
}

TEST_F(TrayTest, ALeftClickIsReportedOnceAndOtherMouseEventsNot) {
    notify(WM_MOUSEMOVE);
    notify(WM_LBUTTONDOWN);
    notify(WM_LBUTTONUP);
    notify(NIN_SELECT);  // the click, as version 4 reports it after the button went up
    notify(WM_LBUTTONDBLCLK);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], webview::TrayEventKind::left_click_up);
    notify(NIN_KEYSELECT);  // Enter on the focused icon does the same
    EXPECT_EQ(events.size(), 2u);
    EXPECT_TRUE(chosen.empty());
}

TEST_F(TrayTest, ARightClickOpensTheMenuAndTheChosenItemIsReported) {
    std::atomic<int> items_seen{-1};
    std::thread user([&] {
        HWND menu_window = wait_for_window(L"#32768", nullptr);
        if (!menu_window) return;
        auto menu = reinterpret_cast<HMENU>(::SendMessageW(menu_window, MN_GETHMENU, 0, 0));
        items_seen = ::GetMenuItemCount(menu);
        // Down twice to the second item, then Enter.
        for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) {
            ::PostMessageW(menu_window, WM_KEYDOWN, key, 0);
            ::Sleep(100);
        }
    });
    ::PostMessageW(tray->window(), TrayIcon::CALLBACK_MESSAGE, MAKEWPARAM(200, 200),
                   MAKELPARAM(WM_CONTEXTMENU, TrayIcon::ICON_ID));
    const bool answered = spin_until([&] { return !chosen.empty(); });
    user.join();
    EXPECT_EQ(items_seen, 5);
    ASSERT_TRUE(answered);
    EXPECT_EQ(chosen, std::vector<std::string>{"solid"});
    EXPECT_TRUE(events.empty());  // the menu is not a click
}

TEST_F(TrayTest, AClosedMenuChoosesNothing) {
    std::thread user([&] {
        if (HWND menu_window = wait_for_window(L"#32768", nullptr))
            ::PostMessageW(menu_window, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    bool returned = false;
    ::PostMessageW(tray->window(), TrayIcon::CALLBACK_MESSAGE, MAKEWPARAM(200, 200),
                   MAKELPARAM(WM_CONTEXTMENU, TrayIcon::ICON_ID));
    window_test_application().post([&] { returned = true; });
    EXPECT_TRUE(spin_until([&] { return returned; }));
    user.join();
    EXPECT_TRUE(chosen.empty());
}

TEST_F(TrayTest, TheIconComesBackWhenTheTaskbarStartsAgain) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray->window();
    data.uID = TrayIcon::ICON_ID;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));  // as a restarted taskbar forgets it
    EXPECT_FALSE(::Shell_NotifyIconW(NIM_MODIFY, &data));
    ::SendMessageW(tray->window(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(::Shell_NotifyIconW(NIM_MODIFY, &data));
}

class YesNoTest : public ::testing::Test {
protected:
    // Answers the box with this caption from another thread, as a user would, and notes what
    // the box was.
    void answer_later(std::wstring caption, int button) {
        user = std::thread([this, caption, button] {
            HWND box = wait_for_window(L"#32770", caption.c_str());
            if (!box) return;
            owner = ::GetWindow(box, GW_OWNER);
            wchar_t text[256]{};
            ::GetDlgItemTextW(box, 0xFFFF, text, 256);
            shown_text = text;
            ::PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
        });
    }
    void TearDown() override {
        if (user.joinable()) user.join();
    }
    std::thread user;
    HWND owner = nullptr;
    std::wstring shown_text;
};

TEST_F(YesNoTest, YesAndNoAreTheUsersAnswerAndTheBoxBelongsToItsOwner) {
    struct Listener final : webview::win32::FrameWindow::Listener {
        bool close_requested() override { return false; }
        void activated() override {}
        void keyboard_focus_arrived() override {}
        void layout_changed() override {}
        void visibility_changed(bool) override {}
        void destroyed() override {}
    } listener;
    webview::win32::FrameWindow::Settings settings;
    settings.size = {800, 600};
    settings.decorated = false;
    auto frame = webview::win32::FrameWindow::create(settings, listener);
    ASSERT_TRUE(frame.has_value());
    (*frame)->show();

    answer_later(L"Vantrel question one", IDYES);
    EXPECT_TRUE(webview::win32::ask_yes_no((*frame)->handle(), "Allow Vantrel to use your microphone?",
                                           "Vantrel question one"));
    user.join();
    EXPECT_EQ(owner, (*frame)->handle());
    EXPECT_EQ(shown_text, L"Allow Vantrel to use your microphone?");

    answer_later(L"Vantrel question two", IDNO);
    EXPECT_FALSE(webview::win32::ask_yes_no((*frame)->handle(), "Again?", "Vantrel question two"));
}

TEST_F(YesNoTest, WithoutAnOwnerTheBoxStillAsks) {
    answer_later(L"Vantrel question three", IDYES);
    EXPECT_TRUE(window_test_application().ask_yes_no(nullptr, "Allow?", "Vantrel question three"));
    user.join();
    EXPECT_EQ(owner, nullptr);
}

// This program, copied alone or with a loader into a folder of its own, opening the main window.
test::ChildOutcome open_main_window_in_a_copy(const std::filesystem::path* loader) {
    test::TempFolder folder;
    if (loader) std::filesystem::copy_file(*loader, folder / "WebView2Loader.dll");
    wchar_t self[MAX_PATH]{};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::filesystem::copy_file(self, folder / "window_tests.exe");
    return test::run_child(folder / "window_tests.exe", {L"--open-main-window"});
}

TEST(WindowEngine, WithoutALoaderBesideTheProgramAWindowIsAnErrorThatSaysWhatToInstall) {
    auto outcome = open_main_window_in_a_copy(nullptr);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output << outcome.error;
    EXPECT_NE(outcome.output.find("WebView2Loader.dll"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("Evergreen WebView2 Runtime"), std::string::npos) << outcome.output;
}

TEST(WindowEngine, TheRealLoaderWithoutARuntimeIsAnErrorThatSaysWhatToInstall) {
    // The SDK's own loader; no runtime is installed here.
    const auto real_loader = test::program_folder() / "real-loader" / "WebView2Loader.dll";
    ASSERT_TRUE(std::filesystem::exists(real_loader)) << real_loader;
    auto outcome = open_main_window_in_a_copy(&real_loader);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output << outcome.error;
    EXPECT_NE(outcome.output.find("WebView2 Runtime, which is not installed"), std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find(
                  "Evergreen WebView2 Runtime from https://go.microsoft.com/fwlink/p/?LinkId=2124703"),
              std::string::npos)
        << outcome.output;
}

}  // namespace
}  // namespace vantrel
