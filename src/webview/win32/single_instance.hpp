// One windowed shell per user session, keyed by the application identifier: the running shell
// holds a named mutex in the session's namespace and a message-only window named after the
// identifier. A later launch finds the window, hands over its whole command line and working
// folder in a WM_COPYDATA message (UTF-16, as Windows gave them), lets the running shell take
// the foreground, and ends.
#pragma once

#include "webview/win32/native_handles.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel::webview::win32 {

// Marks our hand-over among WM_COPYDATA messages ("VNTL").
inline constexpr ULONG_PTR HAND_OVER_TAG = 0x564E544C;

// "Local\<id>": the session's namespace, so other sessions (and users) have shells of their own.
std::wstring instance_mutex_name(std::string_view application_id);
// The class of the running shell's message-only window.
std::wstring instance_window_class(std::string_view application_id);

struct HandOver {
    std::vector<std::string> arguments;  // as the second launch's own main would see them
    std::string working_folder;
};

// The bytes of the WM_COPYDATA message: the working folder, a NUL, then the command line.
std::wstring encode_hand_over(std::wstring_view command_line, std::wstring_view working_folder);
// Empty when the data is not a hand-over.
std::optional<HandOver> decode_hand_over(ULONG_PTR tag, const void* data, DWORD size);

// This process is the first: it holds the mutex for as long as it runs.
struct FirstInstance {
    UniqueHandle mutex;
};
// Another shell runs; this is its window.
struct RunningInstance {
    HWND window = nullptr;
};

// Which of the two this launch is. A shell that holds the mutex but shows no window within the
// limit (it is starting, or hangs) is an error.
std::expected<std::variant<FirstInstance, RunningInstance>, std::string> claim_single_instance(
    std::string_view application_id, std::chrono::milliseconds limit);

// Sends this process's command line and working folder to the running shell and lets it take
// the foreground.
std::expected<void, std::string> hand_over_to(const RunningInstance& running);

}  // namespace vantrel::webview::win32
