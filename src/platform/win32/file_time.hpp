// Windows file times as the system clock's time points. Internal to the Win32 platform.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <ratio>

namespace vantrel::platform {

// A FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
inline std::chrono::system_clock::time_point from_file_time(const FILETIME& time) {
    constexpr std::int64_t INTERVALS_BEFORE_1970 = 116'444'736'000'000'000;
    const auto intervals = static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                                     time.dwLowDateTime);
    using Intervals = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            Intervals(intervals - INTERVALS_BEFORE_1970)));
}

}  // namespace vantrel::platform
