#include "install/browser_install.hpp"

#include "install/file_checks.hpp"
#include "install/server_contract.hpp"
#include "platform/platform.hpp"

namespace vantrel {

namespace {

// The installer's script, relative to the application folder (forward slashes, as given to it).
constexpr const char* INSTALLER_SCRIPT = "node_modules/playwright/cli.js";

}  // namespace

void start_browser_install(const InstallLayout& layout) {
    if (!layout.installed) return;
    // A payload without the installer (the Debian package's demo server) has nothing to run: a
    // run would only fail into the log on every start.
    if (!is_file(layout.app_dir / INSTALLER_SCRIPT)) return;
    auto log = platform::open_truncated(layout.data_dir / server_contract::BROWSER_INSTALL_LOG);
    if (!log) return;
    // Two descriptors of one open file, so that both streams share its position.
    auto second = platform::duplicate(*log);

    platform::SpawnRequest request;
    request.program = layout.node_exe;
    request.arguments = {INSTALLER_SCRIPT, "install", "chromium"};
    request.working_folder = layout.app_dir;
    request.standard_output = second ? &*second : &*log;
    request.standard_error = &*log;
    // Nobody waits for it; the installer keeps its own descriptors to the log.
    if (auto process = platform::spawn(request)) process->release();
}

}  // namespace vantrel
