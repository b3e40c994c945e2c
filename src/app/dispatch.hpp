// The program's three ways of running, chosen from the command line before anything else.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

// Utility flag in element 1 → that operation's exit code; "--background" anywhere → the
// background start and 0; anything else → the windowed shell.
int run_main(const std::vector<std::string>& arguments);

}  // namespace vantrel
