#include "supervision/server_start.hpp"

#include "install/browser_install.hpp"
#include "install/server_launch.hpp"
#include "supervision/probe.hpp"
#include "supervision/server_control.hpp"

namespace vantrel {

ServerStartServices ServerStartServices::real(bool remember_choice) {
    return {
        .resolve_layout = [remember_choice] { return resolve_install_layout(remember_choice); },
        .probe = [] { return probe_own_server(); },
        .outdated = [](const InstallLayout& layout) { return server_outdated(layout); },
        .restart = [](const InstallLayout& layout) { return restart_local_server(layout); },
        .launch = [](const InstallLayout& layout) { return launch_server(layout); },
        .start_browser_install = [](const InstallLayout& layout) { vantrel::start_browser_install(layout); },
    };
}

}  // namespace vantrel
