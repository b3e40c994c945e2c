// One windowed shell per user in a sign-in session, keyed by the application identifier and the
// user's SID: the running shell holds a named mutex in the session's namespace and a
// message-only window of a class named after both. A later launch of the same user finds that
// window (one whose process runs as the user), hands over its whole command line and working
// folder in a WM_COPYDATA message (UTF-16, as Windows gave them) sent from a message-only window
// of its own, lets the running shell take the foreground, and ends. Another user started in the
// same session ("run as") has names of its own, and so a shell of its own.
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
// The longest hand-over taken: a command line and a working folder, each at most the 32767
// characters Windows allows, and the NUL between them.
inline constexpr DWORD MAXIMUM_HAND_OVER_BYTES = (2 * 32767 + 1) * sizeof(wchar_t);

struct InstanceNames {
    std::wstring mutex;         // "Local\<id>.<sid>": the session's namespace, the user's name
    std::wstring window_class;  // the running shell's message-only window
    std::wstring launch_class;  // the window a later launch sends its hand-over from
};

InstanceNames instance_names(std::string_view application_id, std::wstring_view user_sid);
// The names of the user this process runs as.
std::expected<InstanceNames, std::string> instance_names_for_current_user(std::string_view application_id);

struct HandOver {
    std::vector<std::string> arguments;  // as the second launch's own main would see them
    std::string working_folder;
};

// The bytes of the WM_COPYDATA message: the working folder, a NUL, then the command line.
std::wstring encode_hand_over(std::wstring_view command_line, std::wstring_view working_folder);
// Empty when the data is not a well-formed hand-over: another tag, too long, an odd size, text
// that is not UTF-16 (a lone surrogate), no separator or a NUL in the command line.
std::optional<HandOver> decode_hand_over(ULONG_PTR tag, const void* data, DWORD size);

// Whether a WM_COPYDATA came from a later launch of this user: its sender window (the message's
// wparam) is of the launch class and its process runs as the current user.
bool is_hand_over_sender(HWND sender, const InstanceNames& names);

// The message-only window of this user's running shell; null when there is none.
HWND find_running_shell(const InstanceNames& names);

// This process is the first: it holds the mutex for as long as it runs.
struct FirstInstance {
    UniqueHandle mutex;
};
// Another shell of this user runs; this is its window.
struct RunningInstance {
    HWND window = nullptr;
};

// Which of the two this launch is. A shell that holds the mutex but shows no window within the
// limit (it is starting, or hangs) is an error.
std::expected<std::variant<FirstInstance, RunningInstance>, std::string> claim_single_instance(
    const InstanceNames& names, std::chrono::milliseconds limit);

// Sends this process's command line and working folder to the running shell and lets it take
// the foreground.
std::expected<void, std::string> hand_over_to(const RunningInstance& running, const InstanceNames& names);

}  // namespace vantrel::webview::win32
