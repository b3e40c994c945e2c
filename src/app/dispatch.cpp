#include "app/dispatch.hpp"

#include "app/background_start.hpp"
#include "app/utility_operations.hpp"
#include "app/windowed_shell.hpp"

#include <algorithm>

namespace vantrel {

int run_main(const std::vector<std::string>& arguments) {
    if (auto code = run_utility_operation(arguments)) return *code;
    if (std::ranges::find(arguments, "--background") != arguments.end()) {
        run_background_start();
        return 0;
    }
    run_windowed_shell(arguments);
}

}  // namespace vantrel
