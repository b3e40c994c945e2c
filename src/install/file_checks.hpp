// Questions about what a path names, answered without throwing: anything that cannot be looked
// at counts as not being there.
#pragma once

#include <filesystem>
#include <system_error>

namespace vantrel {

inline bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

inline bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace vantrel
