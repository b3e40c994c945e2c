// Installing the browser runtime that the server's automation needs, in the background.
#pragma once

#include "install/install_layout.hpp"

namespace vantrel {

void start_browser_install(const InstallLayout& layout);

}  // namespace vantrel
