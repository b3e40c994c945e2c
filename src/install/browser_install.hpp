// Installing the browser runtime that the server's automation needs, in the background.
#pragma once

#include "install/install_layout.hpp"

namespace vantrel {

// For an installed layout whose payload carries the installer only: starts it with its output in
// browser-install.log of the data folder (emptied first) and returns at once. Never fails
// visibly: a log or process that cannot be created just means no installer runs.
void start_browser_install(const InstallLayout& layout);

}  // namespace vantrel
