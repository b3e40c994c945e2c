// The latest start-up or restart error, for the loading page to fetch. Empty: no error.
#pragma once

#include <string>

namespace vantrel::last_startup_error {

std::string get();
void set(std::string message);

}  // namespace vantrel::last_startup_error
