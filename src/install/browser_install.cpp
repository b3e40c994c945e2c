#include "install/browser_install.hpp"

#include "install/server_contract.hpp"
#include "platform/platform.hpp"

namespace vantrel {

void start_browser_install(const InstallLayout& layout) {
    if (!layout.installed) return;
    auto log = platform::open_truncated(layout.data_dir / server_contract::BROWSER_INSTALL_LOG);
    if (!log) return;
    // Two descriptors of one open file, so that both streams share its position.
    auto second = platform::duplicate(*log);

    platform::SpawnRequest request;
    request.program = layout.node_exe;
    request.arguments = {"node_modules/playwright/cli.js", "install", "chromium"};
    request.working_folder = layout.app_dir;
    request.standard_output = second ? &*second : &*log;
    request.standard_error = &*log;
    // Nobody waits for it; the installer keeps its own descriptors to the log.
    if (auto process = platform::spawn(request)) process->release();
}

}  // namespace vantrel
