// The user a process runs as, from its token: what tells this user's programs from another
// user's on a machine (or a desktop) that several users share.
#pragma once

#include <windows.h>

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace vantrel::platform {

// The TOKEN_USER of a process's token; empty when it cannot be read.
std::vector<std::byte> token_user(HANDLE process);

// Whether the process runs as the current user. One that cannot be asked (the system's own
// processes, another user's elevated ones) does not.
bool runs_as_current_user(DWORD pid);

// The current user's SID in its text form ("S-1-5-21-…"), or the system's error code.
std::expected<std::wstring, DWORD> current_user_sid();

}  // namespace vantrel::platform
