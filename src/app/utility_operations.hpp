// The small operations that the local server runs the shell's executable for.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace vantrel {

// Empty when element 1 is not a utility flag; otherwise runs it and returns its exit code.
std::optional<int> run_utility_operation(std::span<const std::string> arguments);

}  // namespace vantrel
