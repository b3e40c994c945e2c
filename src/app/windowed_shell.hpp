// The windowed start: the single-instance hand-off, the configuration, the setup step and the
// event loop.
#pragma once

#include "config/exit_codes.hpp"
#include "webview/webview.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vantrel {

// Runs the windowed shell until it quits, then ends the process with the exit code.
[[noreturn]] void run_windowed_shell(const std::vector<std::string>& arguments);

// Runs the application's event loop and ends the process with its exit code, or as a fatal error
// when the application cannot run. Nothing is torn down on the way: the supervisor and restart
// threads may still post to the application and use the process's shared state.
[[noreturn]] void run_application_to_the_end(std::unique_ptr<webview::Application> app,
                                             const std::vector<std::string>& arguments);

}  // namespace vantrel
