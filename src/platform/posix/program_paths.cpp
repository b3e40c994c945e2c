// The files that programs and folders are: what a program name starts, and whether two paths
// lead to the same file.
#include "platform/platform.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantrel::platform {

std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& program) {
    std::error_code error;
    // Links are followed, as the kernel does when it starts the program (an alternatives entry,
    // a version manager's shim).
    if (program.has_parent_path()) {
        auto path = std::filesystem::canonical(program, error);
        if (error || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
        return path;
    }
    // A bare name is looked up on PATH as the program search does.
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

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace vantrel::platform
