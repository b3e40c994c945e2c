#include "app/background_start.hpp"

#include "install/browser_install.hpp"
#include "install/server_launch.hpp"
#include "supervision/probe.hpp"
#include "supervision/server_control.hpp"

namespace vantrel {

BackgroundStartServices BackgroundStartServices::real() {
    return {
        .resolve_layout = [] { return resolve_install_layout(false); },
        .probe = [] { return probe_server(); },
        .outdated = [](const InstallLayout& layout) { return server_outdated(layout); },
        .restart = [](const InstallLayout& layout) { return restart_local_server(layout); },
        .launch = [](const InstallLayout& layout) { return launch_server(layout); },
        .start_browser_install = [](const InstallLayout& layout) { vantrel::start_browser_install(layout); },
    };
}

void run_background_start() {
    run_background_start(BackgroundStartServices::real());
}

void run_background_start(const BackgroundStartServices& services) {
    auto layout = services.resolve_layout();
    if (!layout) return;
    if (services.probe() && services.outdated(*layout)) {
        (void)services.restart(*layout);
        return;
    }
    if (services.probe()) return;
    auto process = services.launch(*layout);
    if (!process) return;
    // Nobody waits for this server: it is found later through its probe and runtime.lock.
    process->release();
    services.start_browser_install(*layout);
}

}  // namespace vantrel
