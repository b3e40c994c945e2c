// Keeping the machine awake: the system stays up while this thread's request stands and the
// watched process lives. The display is not kept on.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"

#include <windows.h>

namespace vantrel::platform {

std::error_code keep_awake_while_running(const ProcessHandle& process) {
    ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    const DWORD waited = ::WaitForSingleObject(process.descriptor(), INFINITE);
    std::error_code error;
    if (waited != WAIT_OBJECT_0) error = last_windows_error();
    // The request ends with this process anyway; withdraw it at once in case the caller goes on.
    ::SetThreadExecutionState(ES_CONTINUOUS);
    return error;
}

}  // namespace vantrel::platform
