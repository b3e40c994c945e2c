// Loading the window module, which alone links the window toolkit and the browser engine.
#pragma once

#include "webview/webview.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace vantrel {

// The module's entry point, found beside the executable, then in ../lib/vantrel/. The error
// names the module and says what went wrong.
std::expected<webview::CreateApplicationFn, std::string> load_webview_module();

}  // namespace vantrel
