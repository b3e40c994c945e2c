// The cgroup v2 memory floor behind the working-set operation, split into steps that tests can
// run against a folder of their own. Internal to the POSIX platform.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel::platform {

// Where the unified (v2) hierarchy is mounted and which of its folders that mount shows at its top.
struct UnifiedCgroupMount {
    std::filesystem::path mount_point;
    std::string root;  // "/" unless only a subtree is mounted
};

// The process's folder in the unified hierarchy: the path of the "0::" line of /proc/<pid>/cgroup.
std::optional<std::string> unified_cgroup_of(std::string_view proc_cgroup);

// The first cgroup2 mount in a /proc/<pid>/mountinfo text.
std::optional<UnifiedCgroupMount> find_unified_mount(std::string_view mountinfo);

// The memory.min file of a cgroup seen through a mount. ENOENT when the cgroup lies outside what
// the mount shows.
std::expected<std::filesystem::path, std::error_code> memory_min_file(const UnifiedCgroupMount& mount,
                                                                      std::string_view cgroup);

// Writes the floor. A cgroup without a memory.min (the root, or no memory controller there) is
// EOPNOTSUPP; anything the kernel refuses comes back as its error.
std::error_code write_memory_min(const std::filesystem::path& file, std::uint64_t bytes);

}  // namespace vantrel::platform
