// "--background": bring the local server up, or replace an outdated one, without any window.
#pragma once

namespace vantrel {

void run_background_start();

}  // namespace vantrel
