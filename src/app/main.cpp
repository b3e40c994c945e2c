// The entry point. It links no window toolkit: the utility operations must start as fast as a
// small C program, and the windowed start loads its module itself. No iostreams anywhere in the
// executable either: their static set-up alone touches about half as many pages as a bare C
// program's whole start.
#include "app/dispatch.hpp"
#include "app/utility_operations.hpp"
#include "platform/platform.hpp"

#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    try {
        const auto arguments = vantrel::platform::process_arguments(argc, argv);
        // A utility operation ends the process at once: its output is written unbuffered, and
        // tearing down static objects would only keep the server waiting.
        if (auto code = vantrel::run_utility_operation(arguments)) std::_Exit(*code);
        return vantrel::run_main(arguments);
    } catch (const std::exception& error) {
        vantrel::platform::report_fatal_error(std::string("Vantrel: ") + error.what());
        return 101;
    }
}
