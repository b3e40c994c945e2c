// Handles to other processes: a pidfd names one process for good, so a process id that is reused
// while we hold it never redirects what we do.
#include "platform/platform.hpp"

#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

namespace vantrel::platform {

std::expected<ProcessHandle, std::error_code> open_process(ProcessId pid, ProcessAccess) {
    // The id is the low 32 bits the caller chose; one that does not fit a pid_t names no process.
    if (pid == 0 || pid > static_cast<ProcessId>(INT32_MAX))
        return std::unexpected(std::error_code(ESRCH, std::system_category()));
    long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return ProcessHandle(pid, static_cast<int>(fd));
}

}  // namespace vantrel::platform
