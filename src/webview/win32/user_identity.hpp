// Which user a process or a window belongs to, told by the user SID of its process's token. The
// desktop of a sign-in session is shared by every user who runs a program there ("run as"), so
// the shell's named objects and its hand-over are tied to the user, not the session.
#pragma once

#include <windows.h>

#include <expected>
#include <string>

namespace vantrel::webview::win32 {

// The current user's SID in its text form ("S-1-5-21-…"), or the system's error code.
std::expected<std::wstring, DWORD> current_user_sid();

// Whether the process runs as the current user. A process that cannot be inspected is not.
bool process_belongs_to_current_user(DWORD process_id);

// Whether the window's process runs as the current user. No window, or one that cannot be
// inspected, is not.
bool window_belongs_to_current_user(HWND window);

}  // namespace vantrel::webview::win32
