// One shell per session: a later launch hands its command line and working folder over intact and
// ends with 0 before making any window; a launch under another identifier is a first launch.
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

TEST(SingleInstance, NamesComeFromTheIdentifier) {
    EXPECT_EQ(instance_mutex_name("com.vantrel.desktop"), L"Local\\com.vantrel.desktop");
    EXPECT_EQ(instance_window_class("com.vantrel.desktop"), L"com.vantrel.desktop");
    // A backslash cannot reach another namespace.
    EXPECT_EQ(instance_mutex_name("Global\\x"), L"Local\\Global_x");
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
    // An empty command line is no arguments, not this process's own path.
    const std::wstring empty = encode_hand_over(L"", L"C:\\");
    auto hand_over =
        decode_hand_over(HAND_OVER_TAG, empty.data(), static_cast<DWORD>(empty.size() * sizeof(wchar_t)));
    ASSERT_TRUE(hand_over.has_value());
    EXPECT_TRUE(hand_over->arguments.empty());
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
    const std::string id = test::window_test_application_id() + ".silent";
    webview::win32::UniqueHandle held(::CreateMutexW(nullptr, FALSE, instance_mutex_name(id).c_str()));
    ASSERT_TRUE(held);
    auto claimed = claim_single_instance(id, 300ms);
    ASSERT_FALSE(claimed.has_value());
    EXPECT_NE(claimed.error().find("does not answer"), std::string::npos) << claimed.error();
    held.reset();
    claimed = claim_single_instance(id, 300ms);
    ASSERT_TRUE(claimed.has_value());
    EXPECT_TRUE(std::holds_alternative<FirstInstance>(*claimed));
}

// The installer's quit request: the running application ends once it is asked by a program of
// its own user, and the asking program waits for that.
TEST(QuitRequest, TheRunningApplicationEndsWhenItsUsersInstallerAsks) {
    const std::wstring id = platform::widen(test::window_test_application_id()) + L".quit";
    test::RunningChild running(this_program(), {L"--until-asked-to-quit", id});
    const std::wstring window_class = instance_window_class(platform::narrow(id));
    ASSERT_TRUE(test::wait_until([&] { return ::FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr); }));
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
