// A thread of the shell that cannot be created is fatal, wherever it was needed.
#pragma once

#include "config/exit_codes.hpp"
#include "platform/platform.hpp"

#include <cstdio>
#include <cstdlib>

namespace vantrel {

// Says so and ends the process at once, as the windowed start ends: other threads may still use
// the process's shared state, so no static object is torn down (no std::exit).
[[noreturn]] inline void end_for_failed_thread() {
    platform::report_fatal_error("failed to spawn thread");
    std::fflush(nullptr);
    std::_Exit(FATAL_EXIT_CODE);
}

}  // namespace vantrel
