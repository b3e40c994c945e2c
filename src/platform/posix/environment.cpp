// Per-user places and the environment on POSIX systems.
#include "platform/platform.hpp"
#include "platform/posix/user_home.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

// Read only by current_environment, which copies its "NAME=value" entries in order until the
// terminating null entry.
extern char** environ;

namespace vantrel::platform {

std::expected<std::filesystem::path, std::error_code> current_executable() {
    std::error_code error;
    // Linux keeps /proc/self/exe as a link to the running program, so its target is that program's
    // path; without /proc mounted the error is returned.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error);
    return path;
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> user_home_text() {
    // An empty HOME counts as unset.
    if (auto home = environment_variable("HOME"); home && !home->empty()) return home;
    // A service or a scrubbed environment has no HOME; the user database still names the home.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns ERANGE while the buffer is too small, so the buffer doubles from 16 KiB,
    // trying up to 1 MiB; any other failure ends the loop with found still null.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::string(found->pw_dir);
}

std::optional<std::filesystem::path> user_home_folder() {
    auto home = user_home_text();
    if (!home) return std::nullopt;
    return std::filesystem::path(*home);
}

std::optional<std::filesystem::path> user_data_root() {
    // Unlike the key folder, a non-empty XDG_DATA_HOME is taken as it is, relative or not;
    // otherwise HOME=/home/a gives /home/a/.local/share.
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
