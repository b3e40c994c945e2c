// The windowed start: the single-instance hand-off, the configuration, the setup step and the
// event loop.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

// Exit code of a fatal error of the windowed start.
inline constexpr int FATAL_EXIT_CODE = 101;

// Runs the windowed shell until it quits; returns the process's exit code.
int run_windowed_shell(const std::vector<std::string>& arguments);

}  // namespace vantrel
