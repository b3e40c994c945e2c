// The working-set floor: a hard minimum, no hard maximum (the maximum given is 4 GiB).
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"

#include <windows.h>

namespace vantrel::platform {

namespace {

constexpr SIZE_T WORKING_SET_MAXIMUM = 0x100000000ULL;

}  // namespace

std::error_code set_minimum_working_set(const ProcessHandle& process, std::uint64_t bytes) {
    if (!::SetProcessWorkingSetSizeEx(process.descriptor(), static_cast<SIZE_T>(bytes), WORKING_SET_MAXIMUM,
                                      QUOTA_LIMITS_HARDWS_MIN_ENABLE | QUOTA_LIMITS_HARDWS_MAX_DISABLE))
        return last_windows_error();
    return {};
}

}  // namespace vantrel::platform
