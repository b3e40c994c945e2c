// Process creation shared by spawn and the system programs. Internal to the Win32 platform.
#pragma once

#include "platform/platform.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::platform {

struct ChildStart {
    // Empty: the first word of the command line names the program, found by the system's
    // program search (".exe" added when the name has no extension).
    std::filesystem::path application;
    std::wstring command_line;
    std::optional<std::vector<std::string>> environment;  // NAME=VALUE entries; empty: inherit
    std::optional<std::filesystem::path> working_folder;
    // The child's standard handles; an invalid one leaves that stream without a handle. They are
    // the only handles the child inherits.
    NativeHandle standard_input = INVALID_NATIVE_HANDLE;
    NativeHandle standard_output = INVALID_NATIVE_HANDLE;
    NativeHandle standard_error = INVALID_NATIVE_HANDLE;
    unsigned long creation_flags = 0;  // added to CREATE_UNICODE_ENVIRONMENT
};

// Creates the process; the error is GetLastError's. The main thread's handle is closed at once.
std::expected<Process, std::error_code> start_child(const ChildStart& start);

// A system program in the system folder (System32), never one found by the search path.
std::filesystem::path system_program(const wchar_t* file_name);

// The Windows error of the calling thread.
std::error_code last_windows_error();

// The environment block that CreateProcessW takes: entries sorted by name without regard to case,
// each name once (the later entry wins, compared without regard to case, as Windows names are).
std::wstring environment_block(const std::vector<std::string>& entries);

}  // namespace vantrel::platform
