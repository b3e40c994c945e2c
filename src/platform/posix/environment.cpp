// Per-user places and the environment on POSIX systems.
#include "platform/platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern char** environ;

namespace vantrel::platform {

std::expected<std::filesystem::path, std::error_code> current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error);
    return path;
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> user_home_folder() {
    auto home = environment_variable("HOME");
    if (!home || home->empty()) return std::nullopt;
    return std::filesystem::path(*home);
}

std::optional<std::filesystem::path> user_data_root() {
    if (auto data_home = environment_variable("XDG_DATA_HOME"); data_home && !data_home->empty())
        return std::filesystem::path(*data_home);
    if (auto home = user_home_folder()) return *home / ".local" / "share";
    return std::nullopt;
}

std::string error_text(const std::error_code& error) { return error.message(); }

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

}  // namespace vantrel::platform
