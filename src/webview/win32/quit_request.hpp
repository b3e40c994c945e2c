// The installer's request that the running shell end before its files are replaced or removed.
// It goes to the shell's single-instance window as a WM_COPYDATA message of its own kind. The
// message says which process asks, and names a small shared-memory section in that process that
// holds a random proof, also in the message. The shell takes the section out of the asking process
// and compares: only a process that the shell's own user may take handles from (its own user's,
// by the default rights of a process) can pass, and nobody can name a section of another process
// that holds the proof of this request.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vantrel::webview::win32 {

// Marks a quit request among WM_COPYDATA messages ("VNTQ").
inline constexpr ULONG_PTR QUIT_REQUEST_TAG = 0x564E5451;

// The message's bytes.
struct QuitRequest {
    std::uint32_t asking_process = 0;
    std::uint64_t section = 0;  // the section's handle in the asking process
    std::uint8_t proof[16] = {};
};

// The running shell's side: whether the message is a quit request whose proof holds.
bool is_quit_request_from_this_user(ULONG_PTR tag, const void* data, DWORD size);

enum class QuitOutcome {
    nothing_running,  // no shell of this user's session runs
    ended,            // a running shell took the request and has ended
};

// The installer's side: asks the running shell (if any) to quit and waits up to `limit` for its
// process to end. A shell that refuses, does not answer or outlives the wait is an error with a
// message for the user.
std::expected<QuitOutcome, std::string> ask_running_shell_to_quit(std::string_view application_id,
                                                                  std::chrono::milliseconds limit);

}  // namespace vantrel::webview::win32
