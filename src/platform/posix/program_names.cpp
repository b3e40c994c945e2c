#include "platform/platform.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantrel::platform {

namespace {

// The file that running `program` would start: a bare name is looked up on PATH as the program
// search does. Links are followed, as the kernel does when it starts the program.
std::optional<std::filesystem::path> resolved_program(const std::filesystem::path& program) {
    std::error_code error;
    if (program.has_parent_path()) {
        auto path = std::filesystem::canonical(program, error);
        return error ? std::nullopt : std::optional(path);
    }
    const char* search = std::getenv("PATH");
    std::string_view folders = search ? search : "";
    while (!folders.empty()) {
        auto end = folders.find(':');
        std::string folder(folders.substr(0, end));
        folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
        auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
        if (::access(candidate.c_str(), X_OK) != 0) continue;
        auto path = std::filesystem::canonical(candidate, error);
        if (!error && std::filesystem::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

}  // namespace

bool program_name_matches(std::string_view running, const std::filesystem::path& program) {
    if (running.empty()) return false;
    if (running == program.filename().native()) return true;
    // "node" may be a link (an alternatives entry, a version manager): the process then runs
    // the file that the link leads to.
    auto target = resolved_program(program);
    return target && running == target->filename().native();
}

}  // namespace vantrel::platform
