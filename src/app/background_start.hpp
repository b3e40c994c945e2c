// "--background": bring the local server up, or replace an outdated one, without any window.
#pragma once

#include "install/install_layout.hpp"
#include "platform/platform.hpp"

#include <expected>
#include <functional>
#include <string>
#include <system_error>

namespace vantrel {

// Main thread, no event loop. Every failure is silent; the process then exits with code 0.
void run_background_start();

// What the background start does; real() gives the shell's own operations.
struct BackgroundStartServices {
    std::function<std::expected<InstallLayout, std::string>()> resolve_layout;
    std::function<bool()> probe;
    std::function<bool(const InstallLayout&)> outdated;
    std::function<std::expected<void, std::string>(const InstallLayout&)> restart;
    std::function<std::expected<platform::Process, std::error_code>(const InstallLayout&)> launch;
    std::function<void(const InstallLayout&)> start_browser_install;

    static BackgroundStartServices real();
};
void run_background_start(const BackgroundStartServices& services);

}  // namespace vantrel
