// Exit codes that more than one layer ends the process with.
#pragma once

namespace vantrel {

// A fatal error of the windowed start.
inline constexpr int FATAL_EXIT_CODE = 101;

}  // namespace vantrel
