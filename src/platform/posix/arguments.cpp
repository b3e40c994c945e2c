// The process's arguments as the program was started with them.
#include "platform/platform.hpp"

namespace vantrel::platform {

std::vector<std::string> process_arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

}  // namespace vantrel::platform
