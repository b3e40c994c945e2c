// Handles to other processes, with only the rights each use needs.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"

#include <windows.h>

namespace vantrel::platform {

std::expected<ProcessHandle, std::error_code> open_process(ProcessId pid, ProcessAccess access) {
    DWORD rights = SYNCHRONIZE;
    if (access == ProcessAccess::set_working_set) rights = PROCESS_QUERY_INFORMATION | PROCESS_SET_QUOTA;
    // Its program and start time; waiting for its end once taskkill has run.
    if (access == ProcessAccess::inspect_and_stop) rights = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
    HANDLE process = ::OpenProcess(rights, FALSE, pid);
    if (process == nullptr) return std::unexpected(last_windows_error());
    return ProcessHandle(pid, process);
}

}  // namespace vantrel::platform
