// The whole Windows program, windowed: vantrel.exe with its window module, the stand-in WebView2
// engine beside it as WebView2Loader.dll, and a payload whose server is the real demo server on
// the official Windows Node.js. What a user and the desktop see is read back through Win32 (window
// styles, placement, layered alpha, message boxes); what the module asked of the engine through
// the stand-in's journal, which also raises the engine's events. Binds 127.0.0.1:4317.
#include "supervision/probe.hpp"
#include "support/temp_folder.hpp"
#include "support/win32_child.hpp"
#include "support/win32_process_record.hpp"
#include "webview2_standin/protocol.hpp"
#include "webview2_standin/standin_client.hpp"
#include "windows/badge_image.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <memory>
#include <regex>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;
using test::standin::Engine;
using test::standin::Fields;
using test::standin::Record;

const std::string ACTION_HOST = VANTREL_WINDOW_ACTION_HOST;

fs::path build_folder() {
    return test::program_folder().parent_path();
}

// The nonce of a style source in a policy, and of the style element in a page.
std::string policy_nonce(const std::string& headers) {
    std::smatch found;
    static const std::regex nonce("Content-Security-Policy: [^\r\n]*'nonce-([A-Za-z0-9+/=]+)'");
    return std::regex_search(headers, found, nonce) ? found[1].str() : std::string();
}

std::string page_nonce(const std::string& body) {
    std::smatch found;
    static const std::regex nonce("<style nonce=\"([^\"]+)\"");
    return std::regex_search(body, found, nonce) ? found[1].str() : std::string();
}

// The top-level windows of a process of this class (empty: any) and title.
std::vector<HWND> windows_of(DWORD process, const std::wstring& class_name, const std::wstring& title) {
    struct Search {
        DWORD process;
        const std::wstring& class_name;
        const std::wstring& title;
        std::vector<HWND> found;
    } search{process, class_name, title, {}};
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t text[256] = {};
            ::GetClassNameW(window, text, 256);
            std::wstring window_class = text;
            ::GetWindowTextW(window, text, 256);
            if (owner == s.process && (s.class_name.empty() || window_class == s.class_name) &&
                s.title == text)
                s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND message_box_of(DWORD process) {
    HWND box = nullptr;
    test::wait_until([&] {
        auto boxes = windows_of(process, L"#32770", L"Vantrel");
        box = boxes.empty() ? nullptr : boxes.front();
        return box != nullptr && ::IsWindowVisible(box);
    });
    return box;
}

// The text of a message box: its static control.
std::wstring message_box_text(HWND box) {
    wchar_t text[1024] = {};
    ::GetDlgItemTextW(box, 0xFFFF, text, 1024);
    return text;
}

// An installed shell: vantrel.exe, the module and the stand-in engine side by side, a payload
// with Windows Node.js and the demo server, private APPDATA and USERPROFILE, the journal.
class WindowedShell : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(probe_server()) << "something already answers on 127.0.0.1:4317";
        fs::create_directories(install());
        fs::copy_file(test::program_folder() / "vantrel.exe", install() / "vantrel.exe");
        fs::copy_file(test::program_folder() / "vantrel-window.dll", install() / "vantrel-window.dll");
        fs::copy_file(build_folder() / "webview2-standin" / "WebView2Loader.dll",
                      install() / "WebView2Loader.dll");
        fs::create_directories(install() / "payload" / "node");
        fs::copy_file(build_folder() / "windows-node" / "node.exe",
                      install() / "payload" / "node" / "node.exe");
        fs::copy(build_folder() / "demo-payload" / "app", install() / "payload" / "app",
                 fs::copy_options::recursive);
        write_file(install() / "payload" / ".vantrel-complete", "");
        set(L"APPDATA", (root_ / "appdata").native());
        set(L"USERPROFILE", (root_ / "profile").native());
        set(standin::JOURNAL_VARIABLE, (root_ / "journal.jsonl").native());
    }

    void TearDown() override {
        // Whatever the shells of this test did, they never misused the engine.
        if (engine_) {
            auto misuse = engine_->misuse(0, misuse_on_purpose_);
            EXPECT_TRUE(misuse.empty()) << "the shell misused the engine:\n"
                                        << test::standin::describe(misuse);
        }
        shell_.reset();
        // Every server of this desktop's prefix is the tests' own: the one runtime.lock names, and
        // any other that a shell started meanwhile (a later start that met one already running).
        HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32W entry{};
            entry.dwSize = sizeof entry;
            for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
                if (_wcsicmp(entry.szExeFile, L"node.exe") != 0) continue;
                HANDLE server = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
                if (server == nullptr) continue;
                ::TerminateProcess(server, 0);
                ::WaitForSingleObject(server, 10'000);
                ::CloseHandle(server);
            }
            ::CloseHandle(snapshot);
        }
        test::wait_until([] { return !probe_server(); }, 10s);
        for (const auto& [name, value] : saved_)
            ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }

    // Sets a variable for the shells this test starts, and puts it back afterwards.
    void set(const std::wstring& name, const std::wstring& value) {
        wchar_t old[4096];
        DWORD length = ::GetEnvironmentVariableW(name.c_str(), old, 4096);
        saved_.emplace_back(name, length > 0 && length < 4096
                                      ? std::optional<std::wstring>(std::wstring(old, length))
                                      : std::nullopt);
        ::SetEnvironmentVariableW(name.c_str(), value.c_str());
    }

    void start(std::vector<std::wstring> arguments = {}) {
        shell_ = std::make_unique<test::RunningChild>(install() / "vantrel.exe", std::move(arguments));
        engine_ = std::make_unique<Engine>(shell_->id(), root_ / "journal.jsonl");
    }

    Record expect(const std::string& event, const Fields& matching = {}, std::size_t from = 0) {
        auto record = engine_->wait_for_event(event, matching, 60s, from);
        EXPECT_TRUE(record) << "no " << event << " record";
        return record.value_or(Record{});
    }

    // The main window: the parent of the first web view.
    HWND main_window() {
        auto created = expect("controller_created", {{"view", "1"}});
        return reinterpret_cast<HWND>(static_cast<std::intptr_t>(created.number("parent_window")));
    }

    // Waits until the main window shows the server's page.
    void wait_for_server_page() {
        ASSERT_TRUE(engine_->wait_for(
            [](const Record& record) {
                return record.event() == "navigation_completed" && record.get("view") == "1" &&
                       record.get("uri").starts_with("http://127.0.0.1:4317/") && record.flag("success") &&
                       record.number("http_status") == 200;
            },
            90s));
    }

    // A window.open of the main window's page, answered by the module.
    Record open_from_page(const std::string& uri) {
        const auto before = engine_->count();
        EXPECT_TRUE(engine_->command("new_window", {{"view", "1"}, {"uri", uri}, {"user_initiated", "1"}})
                        .flag("ok"));
        return expect("new_window_answer", {{"uri", uri}}, before);
    }

    fs::path install() const { return root_ / "install"; }
    fs::path data() const { return root_ / "appdata" / "Vantrel"; }

    test::TempFolder root_;
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
    std::unique_ptr<test::RunningChild> shell_;
    std::unique_ptr<Engine> engine_;
    // The misuse records a test raises on purpose, by event.
    std::vector<std::string> misuse_on_purpose_;
};

TEST_F(WindowedShell, OpensMaximizedOnTheLoadingPageUnderItsPolicyThenGoesToTheServer) {
    start();
    // The loading page, served by the module at its own origin with the policy and a nonce.
    auto page = expect("web_resource_response", {{"view", "1"}});
    EXPECT_EQ(page.number("status"), 200);
    const auto nonce = policy_nonce(page.get("headers"));
    EXPECT_FALSE(nonce.empty()) << page.get("headers");
    EXPECT_EQ(page_nonce(page.get("body")), nonce);
    EXPECT_NE(page.get("body").find("<title>Vantrel</title>"), std::string::npos);

    // A frameless window with a thick frame for resizing, maximized, 1440 × 900 when restored.
    HWND window = main_window();
    ASSERT_TRUE(::IsWindow(window));
    const auto style = ::GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_FALSE((style & WS_CAPTION) == WS_CAPTION);
    EXPECT_TRUE(test::wait_until([&] { return ::IsWindowVisible(window) != FALSE; }));
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ASSERT_TRUE(::GetWindowPlacement(window, &placement));
    EXPECT_EQ(placement.rcNormalPosition.right - placement.rcNormalPosition.left, 1440);
    EXPECT_EQ(placement.rcNormalPosition.bottom - placement.rcNormalPosition.top, 900);
    RECT bounds{};
    ::GetWindowRect(window, &bounds);
    EXPECT_GE(bounds.right - bounds.left, ::GetSystemMetrics(SM_CXSCREEN)) << "not maximized";
    MINMAXINFO limits{};
    ::SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 480);
    EXPECT_EQ(limits.ptMinTrackSize.y, 480);

    // Once the server answers, the main window goes to it with its key.
    ASSERT_TRUE(test::wait_until([&] { return probe_server(); }, 90s));
    wait_for_server_page();
    const auto key = read_file(data() / "window.key");
    expect("navigate", {{"view", "1"}, {"uri", "http://127.0.0.1:4317/?window=" + key}});
}

TEST_F(WindowedShell, EachLoadOfTheLoadingPageHasANonceOfItsOwn) {
    // No payload: the page stays, with the start-up error on it.
    fs::remove_all(install() / "payload");
    start();
    auto first = expect("web_resource_response", {{"view", "1"}});
    expect("script", {{"view", "1"}});
    const auto before = engine_->count();
    ASSERT_TRUE(engine_->command("reload", {{"view", "1"}}).flag("ok"));
    auto second = expect("web_resource_response", {{"view", "1"}}, before);
    const auto first_nonce = policy_nonce(first.get("headers"));
    const auto second_nonce = policy_nonce(second.get("headers"));
    EXPECT_FALSE(first_nonce.empty());
    EXPECT_NE(first_nonce, second_nonce);
    EXPECT_EQ(page_nonce(second.get("body")), second_nonce);
    auto error = engine_->wait_for([](const Record& record) {
        return record.event() == "script" && record.get("script").starts_with("showError(");
    });
    EXPECT_TRUE(error) << "the start-up error never reached the page";
}

TEST_F(WindowedShell, CloseHidesAndTheWindowActionsSetOpacityAndBadge) {
    start();
    HWND window = main_window();
    ASSERT_TRUE(test::wait_until([&] { return ::IsWindowVisible(window) != FALSE; }));

    // Closing hides the window; the shell keeps running.
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(test::wait_until([&] { return !::IsWindowVisible(window); }));
    EXPECT_FALSE(shell_->wait(500ms).has_value()) << "the shell ended on close";

    // Opacity through the page's window actions, read back from the layered window.
    for (const auto& [percent, alpha] : std::vector<std::pair<int, int>>{{20, 51}, {50, 127}, {99, 252}}) {
        auto answer = open_from_page("https://" + ACTION_HOST + "/solid?v=" + std::to_string(percent));
        EXPECT_EQ(answer.get("answer"), "refused") << "a window action opened something";
        BYTE read_alpha = 0;
        DWORD flags = 0;
        EXPECT_TRUE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
        EXPECT_TRUE(::GetLayeredWindowAttributes(window, nullptr, &read_alpha, &flags));
        EXPECT_EQ(read_alpha, alpha) << percent << " %";
        EXPECT_TRUE(flags & LWA_ALPHA);
    }
    open_from_page("https://" + ACTION_HOST + "/solid?v=100");
    EXPECT_FALSE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED);

    // The badge: the overlay icon's pixels are the badge image; n=0 takes it away. The taskbar
    // takes overlays only once it has said that the window's button exists, which Wine's never
    // says: the test says it, as Explorer does.
    ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
    auto before = engine_->count();
    open_from_page("https://" + ACTION_HOST + "/badge?n=3");
    auto badge = expect("overlay_icon", {{"cleared", "false"}}, before);
    EXPECT_EQ(badge.number("window"), reinterpret_cast<std::intptr_t>(window));
    const auto& image = badge_image();
    EXPECT_EQ(badge.number("width"), image.width);
    EXPECT_EQ(badge.number("height"), image.height);
    auto pixels = test::standin::hex_bytes(badge.get("rgba"));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), image.rgba.begin(), image.rgba.end()))
        << "the overlay icon is not the badge image";
    before = engine_->count();
    open_from_page("https://" + ACTION_HOST + "/badge?n=0");
    expect("overlay_icon", {{"cleared", "true"}}, before);
}

TEST_F(WindowedShell, ASecondLaunchHandsItsLinkToTheRunningShell) {
    start();
    wait_for_server_page();
    test::ChildOptions options;
    options.working_folder = root_.path();
    auto second = test::run_child(install() / "vantrel.exe", {L"vantrel://open/task/abc-123"}, options);
    EXPECT_EQ(second.exit_code, 0);
    auto script = engine_->wait_for([](const Record& record) {
        return record.event() == "script" &&
               record.get("script").find("__vantrelOpenLink") != std::string::npos;
    });
    ASSERT_TRUE(script);
    EXPECT_EQ(script->get("script"),
              "window.__vantrelOpenLink ? window.__vantrelOpenLink(\"task\", \"abc-123\") : (location.hash = "
              "\"#/task/abc-123\")");
    EXPECT_EQ(script->get("view"), "1");
}

TEST_F(WindowedShell, TheMicrophoneIsAskedForInFrontOfTheMainWindow) {
    start();
    HWND window = main_window();
    wait_for_server_page();

    struct Case {
        const char* answer;
        WPARAM button;
        const char* state;
        bool saved;
    };
    for (const auto& [answer, button, state, saved] :
         {Case{"Yes", IDYES, "allow", true}, Case{"No", IDNO, "deny", false}}) {
        const auto before = engine_->count();
        engine_->command("permission",
                         {{"view", "1"}, {"kind", "microphone"}, {"uri", "http://127.0.0.1:4317/"}});
        HWND box = message_box_of(shell_->id());
        ASSERT_NE(box, nullptr) << "no message box for " << answer;
        EXPECT_EQ(::GetWindow(box, GW_OWNER), window);
        EXPECT_EQ(message_box_text(box), L"Allow Vantrel to use your microphone for voice messages?");
        ::PostMessageW(box, WM_COMMAND, button, 0);
        auto result = expect("permission_answer", {{"kind", "1"}}, before);
        EXPECT_EQ(result.get("state"), state) << answer;
        EXPECT_EQ(result.flag("saves_in_profile"), saved) << answer;
    }

    // Another origin, or the camera: no question; the engine decides.
    for (const auto& [kind, uri] :
         std::vector<std::pair<std::string, std::string>>{{"microphone", "http://127.0.0.1:4318/"},
                                                          {"microphone", "http://localhost:4317/"},
                                                          {"camera", "http://127.0.0.1:4317/"}}) {
        const auto before = engine_->count();
        engine_->command("permission", {{"view", "1"}, {"kind", kind}, {"uri", uri}});
        auto result = expect("permission_answer", {{"uri", uri}}, before);
        EXPECT_EQ(result.get("state"), "default") << kind << " from " << uri;
        EXPECT_TRUE(windows_of(shell_->id(), L"#32770", L"Vantrel").empty()) << kind << " from " << uri;
    }
}

TEST_F(WindowedShell, WithoutTheEngineLoaderItSaysSoAndEndsWith101) {
    fs::remove(install() / "WebView2Loader.dll");
    start();
    HWND box = message_box_of(shell_->id());
    ASSERT_NE(box, nullptr) << "no message box";
    const auto text = message_box_text(box);
    EXPECT_NE(text.find(L"WebView2"), std::wstring::npos) << test::utf8(text);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(shell_->wait(30s), std::optional<DWORD>(101));
}

}  // namespace
}  // namespace vantrel
