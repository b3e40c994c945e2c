// Handles to other processes for the utility operations, with only the rights each one needs.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"

#include <windows.h>

namespace vantrel::platform {

std::expected<ProcessHandle, std::error_code> open_process(ProcessId pid, ProcessAccess access) {
    const DWORD rights = access == ProcessAccess::set_working_set
                             ? PROCESS_QUERY_INFORMATION | PROCESS_SET_QUOTA
                             : SYNCHRONIZE;
    HANDLE process = ::OpenProcess(rights, FALSE, pid);
    if (process == nullptr) return std::unexpected(last_windows_error());
    return ProcessHandle(pid, process);
}

}  // namespace vantrel::platform
