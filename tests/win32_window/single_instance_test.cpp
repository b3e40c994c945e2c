// One shell per user in a session: a later launch hands its command line and working folder over
// intact and ends with 0 before making any window; a launch under another identifier, or a shell
// of another user, is no reason to hand over; a hand-over that is not one of this user's later
// launches is refused, and nothing posted to the shell's window from outside can crash it.
#include "win32_window/window_test_app.hpp"

#include "platform/win32/wide_text.hpp"
#include "support/temp_folder.hpp"
#include "support/win32_child.hpp"
#include "webview/win32/quit_request.hpp"
#include "webview/win32/single_instance.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using namespace webview::win32;

std::filesystem::path this_program() {
    wchar_t path[MAX_PATH]{};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

constexpr std::wstring_view SOME_USER = L"S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr std::wstring_view ANOTHER_USER = L"S-1-5-21-1004336348-1177238915-682003330-1002";

TEST(SingleInstance, NamesComeFromTheIdentifierAndTheUser) {
    struct Case {
        const char* id;
        std::wstring_view sid;
        const wchar_t* mutex;
        const wchar_t* window_class;
    };
    const Case cases[] = {
        {"com.vantrel.desktop", SOME_USER, L"Local\\com.vantrel.desktop.S-1-5-21-1004336348-1177238915-682003330-1001",
         L"com.vantrel.desktop.S-1-5-21-1004336348-1177238915-682003330-1001"},
        {"com.vantrel.desktop", ANOTHER_USER, L"Local\\com.vantrel.desktop.S-1-5-21-1004336348-1177238915-682003330-1002",
         L"com.vantrel.desktop.S-1-5-21-1004336348-1177238915-682003330-1002"},
        // A backslash cannot reach another namespace.
        {"Global\\x", SOME_USER, L"Local\\Global_x.S-1-5-21-1004336348-1177238915-682003330-1001",
         L"Global_x.S-1-5-21-1004336348-1177238915-682003330-1001"},
    };
    for (const auto& c : cases) {
        const auto names = instance_names(c.id, c.sid);
        EXPECT_EQ(names.mutex, c.mutex);
        EXPECT_EQ(names.window_class, c.window_class);
        EXPECT_EQ(names.launch_class, std::wstring(c.window_class) + L".launch");
    }
    // This process's own names carry its user's SID.
    auto own = instance_names_for_current_user("com.vantrel.desktop");
    ASSERT_TRUE(own.has_value()) << own.error();
    EXPECT_TRUE(own->mutex.starts_with(L"Local\\com.vantrel.desktop.S-1-")) << platform::narrow(own->mutex);
}

TEST(SingleInstance, AShellOfAnotherUserInTheSessionIsNoReasonToHandOver) {
    const std::string id = test::window_test_application_id() + ".users";
    auto own = instance_names_for_current_user(id);
    ASSERT_TRUE(own.has_value());
    // The other user's shell holds the mutex of its own name.
    const auto theirs = instance_names(id, ANOTHER_USER);
    webview::win32::UniqueHandle held(::CreateMutexW(nullptr, FALSE, theirs.mutex.c_str()));
    ASSERT_TRUE(held);
    auto claimed = claim_single_instance(*own, 300ms);
    ASSERT_TRUE(claimed.has_value()) << claimed.error();
    EXPECT_TRUE(std::holds_alternative<FirstInstance>(*claimed));
}

TEST(SingleInstance, AHandOverKeepsEveryArgumentAndTheFolder) {
    const std::wstring line =
        L"\"C:\\Program Files\\Vantrel\\vantrel.exe\" vantrel://open/task/abc-123 "
        L"\"two words\" \"say \\\"hi\\\"\" \u00dcn\u00efc\u00f8d\u00e9-\U0001D11E";
    const std::wstring data = encode_hand_over(line, L"C:\\Users\\\u00e5sa\\Desktop");
    auto hand_over =
        decode_hand_over(HAND_OVER_TAG, data.data(), static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    ASSERT_TRUE(hand_over.has_value());
    EXPECT_EQ(hand_over->working_folder, platform::narrow(L"C:\\Users\\\u00e5sa\\Desktop"));
    const std::vector<std::string> expected{"C:\\Program Files\\Vantrel\\vantrel.exe",
                                            "vantrel://open/task/abc-123", "two words", "say \"hi\"",
                                            platform::narrow(L"\u00dcn\u00efc\u00f8d\u00e9-\U0001D11E")};
    EXPECT_EQ(hand_over->arguments, expected);
}

TEST(SingleInstance, WhatIsNoHandOverIsRefused) {
    const std::wstring data = encode_hand_over(L"vantrel.exe", L"C:\\");
    const auto bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    EXPECT_FALSE(decode_hand_over(HAND_OVER_TAG + 1, data.data(), bytes));
    EXPECT_FALSE(decode_hand_over(HAND_OVER_TAG, data.data(), bytes - 1));  // half a character
    const std::wstring no_separator = L"vantrel.exe";
    EXPECT_FALSE(decode_hand_over(HAND_OVER_TAG, no_separator.data(),
                                  static_cast<DWORD>(no_separator.size() * sizeof(wchar_t))));
    EXPECT_FALSE(decode_hand_over(HAND_OVER_TAG, nullptr, 4));
    // Text that is not UTF-16, a NUL inside the command line, more than a launch can send.
    for (const std::wstring& bad : {encode_hand_over(L"vantrel.exe \xD800x", L"C:\\"),
                                    encode_hand_over(L"vantrel.exe \xDC00", L"C:\\"),
                                    encode_hand_over(std::wstring(L"vantrel.exe") + L'\0' + L"--inject", L"C:\\"),
                                    encode_hand_over(std::wstring(MAXIMUM_HAND_OVER_BYTES / 2, L'a'), L"C:\\")}) {
        EXPECT_FALSE(decode_hand_over(HAND_OVER_TAG, bad.data(), static_cast<DWORD>(bad.size() * sizeof(wchar_t))));
    }
    // An empty command line is no arguments, not this process's own path.
    const std::wstring empty = encode_hand_over(L"", L"C:\\");
    auto hand_over =
        decode_hand_over(HAND_OVER_TAG, empty.data(), static_cast<DWORD>(empty.size() * sizeof(wchar_t)));
    ASSERT_TRUE(hand_over.has_value());
    EXPECT_TRUE(hand_over->arguments.empty());
}

// A message-only window of a class of the test's own making, as any program could make one.
UniqueWindow message_window(const std::wstring& class_name) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name.c_str();
    ::RegisterClassExW(&window_class);
    return UniqueWindow(::CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr));
}

TEST(SingleInstance, TheShellTakesAHandOverOnlyFromALaterLaunchOfItsUser) {
    auto names = instance_names_for_current_user(test::window_test_application_id());
    ASSERT_TRUE(names.has_value());
    const HWND shell = ::FindWindowExW(HWND_MESSAGE, nullptr, names->window_class.c_str(), nullptr);
    ASSERT_NE(shell, nullptr);
    const UniqueWindow launch = message_window(names->launch_class);
    const UniqueWindow stranger = message_window(names->launch_class + L".not");
    ASSERT_TRUE(launch && stranger);

    const std::wstring good = encode_hand_over(L"vantrel.exe vantrel://open/task/abc-123", L"C:\\");
    const std::wstring surrogate = encode_hand_over(L"vantrel.exe \xD800", L"C:\\");
    const std::wstring too_long = encode_hand_over(std::wstring(MAXIMUM_HAND_OVER_BYTES / 2, L'a'), L"C:\\");
    struct Case {
        const char* what;
        HWND sender;
        const std::wstring* data;
        ULONG_PTR tag;
        LRESULT answer;
    };
    const Case cases[] = {
        {"no sender window", nullptr, &good, HAND_OVER_TAG, FALSE},
        {"a window that is no launch's", stranger.get(), &good, HAND_OVER_TAG, FALSE},
        {"another tag", launch.get(), &good, HAND_OVER_TAG + 1, FALSE},
        {"a lone surrogate", launch.get(), &surrogate, HAND_OVER_TAG, FALSE},
        {"more than a launch sends", launch.get(), &too_long, HAND_OVER_TAG, FALSE},
        {"a later launch", launch.get(), &good, HAND_OVER_TAG, TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = test::received_launches().size();
        COPYDATASTRUCT message{};
        message.dwData = c.tag;
        message.cbData = static_cast<DWORD>(c.data->size() * sizeof(wchar_t));
        message.lpData = const_cast<wchar_t*>(c.data->data());
        EXPECT_EQ(::SendMessageW(shell, WM_COPYDATA, reinterpret_cast<WPARAM>(c.sender),
                                 reinterpret_cast<LPARAM>(&message)),
                  c.answer);
        test::spin_until([] { return false; }, 100ms);
        EXPECT_EQ(test::received_launches().size(), before + (c.answer ? 1 : 0));
    }
    // No data at all.
    EXPECT_EQ(::SendMessageW(shell, WM_COPYDATA, reinterpret_cast<WPARAM>(launch.get()), 0), FALSE);
}

TEST(SingleInstance, AnythingPostedToTheShellsWindowFromOutsideIsHarmless) {
    auto names = instance_names_for_current_user(test::window_test_application_id());
    ASSERT_TRUE(names.has_value());
    const HWND shell = ::FindWindowExW(HWND_MESSAGE, nullptr, names->window_class.c_str(), nullptr);
    ASSERT_NE(shell, nullptr);
    int some_value = 42;
    // What another program might post: the shell's own wake-up with any values, and its neighbours.
    for (UINT message : {UINT{WM_APP}, UINT{WM_APP + 1}, UINT{WM_APP + 2}})
        for (LPARAM junk : {LPARAM{0}, LPARAM{0x1234}, LPARAM{-1}, reinterpret_cast<LPARAM>(&some_value)})
            ASSERT_TRUE(::PostMessageW(shell, message, static_cast<WPARAM>(junk), junk));
    // The shell still runs what it posts itself, once each.
    int ran = 0;
    test::window_test_application().post([&ran] { ++ran; });
    EXPECT_TRUE(test::spin_until([&ran] { return ran > 0; }));
    test::spin_until([] { return false; }, 200ms);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(some_value, 42);
}

TEST(SingleInstance, ASecondLaunchHandsOverAndEndsWithZeroWithoutAWindow) {
    test::TempFolder folder;
    const auto working = folder.path() / L"\u00e5 folder";
    std::filesystem::create_directories(working);
    const std::size_t before = test::received_launches().size();
    test::ChildOptions options;
    options.working_folder = working;
    const std::wstring id = platform::widen(test::window_test_application_id());
    const std::wstring unicode = L"\u00dcn\u00efc\u00f8d\u00e9 \U0001D11E";
    // The launch waits for this shell to take its message: this thread keeps running its own.
    test::ChildOutcome outcome;
    std::atomic<bool> ended{false};
    std::thread second([&] {
        outcome = test::run_child(this_program(),
                                  {L"--launch", id, L"vantrel://open/task/abc-123", L"two words", unicode},
                                  options);
        ended = true;
    });
    const bool received =
        test::spin_until([&] { return ended && test::received_launches().size() > before; });
    second.join();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output << outcome.error;
    ASSERT_TRUE(received);
    const auto& launch = test::received_launches().back();
    ASSERT_EQ(launch.arguments.size(), 6u);
    EXPECT_EQ(std::filesystem::path(platform::widen(launch.arguments[0])).filename(),
              this_program().filename());
    EXPECT_EQ(launch.arguments[3], "vantrel://open/task/abc-123");
    EXPECT_EQ(launch.arguments[4], "two words");
    EXPECT_EQ(launch.arguments[5], platform::narrow(unicode));
    EXPECT_TRUE(
        std::filesystem::equivalent(std::filesystem::path(platform::widen(launch.working_folder)), working))
        << launch.working_folder;
}

TEST(SingleInstance, ALaunchUnderAnotherIdentifierIsAFirstLaunch) {
    const std::wstring id = platform::widen(test::window_test_application_id()) + L".other";
    auto outcome = test::run_child(this_program(), {L"--launch", id});
    EXPECT_EQ(outcome.exit_code, test::FIRST_INSTANCE_EXIT_CODE) << outcome.output << outcome.error;
}

TEST(SingleInstance, AShellThatHoldsTheNameButNeverAnswersIsAnError) {
    auto names = instance_names_for_current_user(test::window_test_application_id() + ".silent");
    ASSERT_TRUE(names.has_value());
    webview::win32::UniqueHandle held(::CreateMutexW(nullptr, FALSE, names->mutex.c_str()));
    ASSERT_TRUE(held);
    auto claimed = claim_single_instance(*names, 300ms);
    ASSERT_FALSE(claimed.has_value());
    EXPECT_NE(claimed.error().find("does not answer"), std::string::npos) << claimed.error();
    held.reset();
    claimed = claim_single_instance(*names, 300ms);
    ASSERT_TRUE(claimed.has_value());
    EXPECT_TRUE(std::holds_alternative<FirstInstance>(*claimed));
}

// The installer's quit request: the running application ends once it is asked by a program of
// its own user, and the asking program waits for that.
TEST(QuitRequest, TheRunningApplicationEndsWhenItsUsersInstallerAsks) {
    const std::wstring id = platform::widen(test::window_test_application_id()) + L".quit";
    test::RunningChild running(this_program(), {L"--until-asked-to-quit", id});
    auto names = instance_names_for_current_user(platform::narrow(id));
    ASSERT_TRUE(names.has_value());
    ASSERT_TRUE(test::wait_until([&] { return find_running_shell(*names) != nullptr; }));
    auto asked = test::run_child(this_program(), {L"--ask-to-quit", id});
    EXPECT_EQ(asked.exit_code, 0) << asked.output << asked.error;
    EXPECT_EQ(running.wait(10s), std::optional<DWORD>(test::QUIT_REQUESTED_EXIT_CODE));
    // Asked again, nothing runs.
    auto again = test::run_child(this_program(), {L"--ask-to-quit", id});
    EXPECT_EQ(again.exit_code, test::NOTHING_RAN_EXIT_CODE) << again.output << again.error;
}

// Only a request whose proof holds is taken: the asking process must hold a section with the
// proof (a process the shell's user may take handles from); anything else is refused.
TEST(QuitRequest, ARequestWithoutItsProofIsRefused) {
    auto section_with = [](const std::uint8_t (&bytes)[16]) {
        HANDLE section = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr);
        void* view = ::MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 16);
        std::memcpy(view, bytes, 16);
        ::UnmapViewOfFile(view);
        return section;
    };
    QuitRequest request;
    request.asking_process = ::GetCurrentProcessId();
    for (std::uint8_t i = 0; i < 16; ++i) request.proof[i] = static_cast<std::uint8_t>(0xA0 + i);
    HANDLE proof = section_with(request.proof);
    request.section = reinterpret_cast<std::uintptr_t>(proof);
    QuitRequest other_bytes = request;
    other_bytes.proof[15] ^= 1;
    QuitRequest not_a_section = request;
    not_a_section.section = reinterpret_cast<std::uintptr_t>(::GetCurrentThread());  // a pseudo handle
    QuitRequest gone_process = request;
    gone_process.asking_process = 0xFFFFFFF0;
    struct Case {
        const char* what;
        ULONG_PTR tag;
        QuitRequest request;
        DWORD size;
        bool taken;
    };
    const Case cases[] = {
        {"the proof", QUIT_REQUEST_TAG, request, sizeof request, true},
        {"a hand-over's tag", HAND_OVER_TAG, request, sizeof request, false},
        {"other bytes", QUIT_REQUEST_TAG, other_bytes, sizeof request, false},
        {"not a section", QUIT_REQUEST_TAG, not_a_section, sizeof request, false},
        {"no such process", QUIT_REQUEST_TAG, gone_process, sizeof request, false},
        {"a shorter message", QUIT_REQUEST_TAG, request, sizeof request - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_quit_request_from_this_user(c.tag, &c.request, c.size), c.taken);
    }
    // Gone once its maker let it go: a request cannot be replayed later.
    ::CloseHandle(proof);
    EXPECT_FALSE(is_quit_request_from_this_user(QUIT_REQUEST_TAG, &request, sizeof request));
}

}  // namespace
}  // namespace vantrel
