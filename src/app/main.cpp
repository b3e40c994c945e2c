// The entry point. It links no window toolkit: the utility operations must start as fast as a
// small C program, and the windowed start loads its module itself.
#include "app/dispatch.hpp"
#include "platform/platform.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    try {
        return vantrel::run_main(vantrel::platform::process_arguments(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << "Vantrel: " << error.what() << "\n";
        return 101;
    }
}
