// On Linux the user's default programs are reached through GIO, which only the window module
// links (the executable stays lean for the utility operations): the windowed start opens URLs
// through the window seam's Application::open_with_default_handler. Here it is refused openly.
#include "platform/platform.hpp"

namespace vantrel::platform {

std::error_code open_with_default_handler(const std::string&) {
    return std::make_error_code(std::errc::function_not_supported);
}

}  // namespace vantrel::platform
