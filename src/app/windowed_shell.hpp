// The windowed start: the single-instance hand-off, the configuration, the setup step and the
// event loop.
#pragma once

#include "config/exit_codes.hpp"

#include <string>
#include <vector>

namespace vantrel {

// Runs the windowed shell until it quits; returns the process's exit code.
int run_windowed_shell(const std::vector<std::string>& arguments);

}  // namespace vantrel
