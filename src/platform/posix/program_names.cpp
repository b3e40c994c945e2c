// Program names as processes report them.
#include "platform/platform.hpp"

namespace vantrel::platform {

bool program_name_matches(std::string_view running, const std::filesystem::path& program) {
    return !running.empty() && running == program.filename().native();
}

}  // namespace vantrel::platform
