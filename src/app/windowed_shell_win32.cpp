// The windowed start of the Windows build. Its window layer (WebView2) is not part of this build,
// so a windowed start ends as a fatal error; the utility operations, the background start and the
// server operations are all there.
#include "app/windowed_shell.hpp"

#include "platform/platform.hpp"

namespace vantrel {

int run_windowed_shell(const std::vector<std::string>&) {
    // A GUI program's standard error is seen only when the caller redirected it.
    (void)platform::write_standard_error(
        "Vantrel: error while running Vantrel: the window layer (WebView2) is not part of this Windows "
        "build; only the utility operations and --background are available\n");
    return FATAL_EXIT_CODE;
}

}  // namespace vantrel
