#include "app/background_start.hpp"

namespace vantrel {

void run_background_start() {
    run_background_start(ServerStartServices::real(false));
}

namespace {

void start_server(const BackgroundStartServices& services) {
    auto layout = services.resolve_layout();
    if (!layout) return;
    // Another user's program on the port: nothing of ours can listen there, and nobody to tell.
    auto answer = services.probe();
    if (answer == ServerAnswer::not_ours) return;
    if (answer == ServerAnswer::ours && services.outdated(*layout)) {
        (void)services.restart(*layout);
        return;
    }
    if (services.probe() != ServerAnswer::none) return;
    auto process = services.launch(*layout);
    if (!process) return;
    // Nobody waits for this server: it is found later through its probe and runtime.lock.
    process->release();
    services.start_browser_install(*layout);
}

}  // namespace

void run_background_start(const BackgroundStartServices& services) {
    // Its failures are silent and the process exits with 0, also when one escapes as an exception.
    try {
        start_server(services);
    } catch (...) {
    }
}

}  // namespace vantrel
