// The operations that bring the local server up, shared by the supervisor's start step and the
// background start; tests replace them.
#pragma once

#include "install/install_layout.hpp"
#include "platform/platform.hpp"
#include "supervision/probe.hpp"

#include <expected>
#include <functional>
#include <string>
#include <system_error>

namespace vantrel {

struct ServerStartServices {
    std::function<std::expected<InstallLayout, std::string>()> resolve_layout;
    std::function<ServerAnswer()> probe;
    std::function<bool(const InstallLayout&)> outdated;
    std::function<std::expected<void, std::string>(const InstallLayout&)> restart;
    std::function<std::expected<platform::Process, std::error_code>(const InstallLayout&)> launch;
    std::function<void(const InstallLayout&)> start_browser_install;

    // The shell's own operations; the layout resolved in its start-up form when
    // `remember_choice` is true.
    static ServerStartServices real(bool remember_choice);
};

}  // namespace vantrel
