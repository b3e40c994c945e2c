// The process's cgroup and the cgroup2 mount, read from /proc texts (two texts split at the first
// NUL byte: the cgroup file, then mountinfo): the memory.min file the working-set floor writes
// must be the cgroup's own file under the mount point, and never anywhere outside it, whatever
// the texts say.
#include "fuzz/fuzz_check.hpp"
#include "platform/posix/cgroup_memory.hpp"

#include <algorithm>

namespace {

using namespace vantrel::platform;

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = vantrel::fuzz::as_text(data, size);
    const std::size_t split = input.find('\0');
    const std::string_view proc_cgroup = input.substr(0, split);
    const std::string_view mountinfo = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

    // The unified hierarchy's line is "0::" followed by an absolute path.
    std::optional<std::string> expected_cgroup;
    for (auto line : lines(proc_cgroup))
        if (line.starts_with("0::/")) {
            expected_cgroup = std::string(line.substr(3));
            break;
        }
    auto cgroup = unified_cgroup_of(proc_cgroup);
    FUZZ_CHECK(cgroup == expected_cgroup);

    auto mount = find_unified_mount(mountinfo);
    if (!mount) return 0;

    const std::string own_cgroup = cgroup.value_or("/");
    for (std::string_view group : {std::string_view(own_cgroup), std::string_view("/a/../../etc"), proc_cgroup}) {
        auto file = memory_min_file(*mount, group);
        // Only a cgroup inside what the mount shows has a file there.
        std::string_view inside = group;
        if (mount->root != "/") {
            const bool below_root = inside.starts_with(mount->root) &&
                                    (inside.size() == mount->root.size() || inside[mount->root.size()] == '/');
            if (!below_root) {
                FUZZ_CHECK(!file && file.error() == std::errc::no_such_file_or_directory);
                continue;
            }
            inside.remove_prefix(mount->root.size());
        }
        // The mount point, then the cgroup's parts without empty or "." ones; a ".." anywhere
        // could lead out of the mount and is refused.
        std::filesystem::path expected = mount->mount_point;
        bool climbs = false;
        std::string_view rest = inside;
        while (!rest.empty()) {
            auto end = rest.find('/');
            auto part = rest.substr(0, end);
            climbs = climbs || part == "..";
            if (!part.empty() && part != ".") expected /= std::string(part);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        if (climbs) {
            FUZZ_CHECK(!file && file.error() == std::errc::invalid_argument);
            continue;
        }
        FUZZ_CHECK(file && *file == expected / "memory.min");
    }
    return 0;
}
