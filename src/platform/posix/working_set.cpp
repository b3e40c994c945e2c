// The working-set floor on Linux: cgroup v2's memory.min of the process's cgroup. It protects the
// whole cgroup, not only the one process, and a parent's own floor caps it; where there is no
// unified hierarchy with a memory controller, or its file is not ours to write, the call fails
// instead of pretending.
#include "platform/platform.hpp"
#include "platform/posix/cgroup_memory.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <string>
#include <vector>

namespace vantrel::platform {

namespace {

std::error_code system_error(int value) {
    return {value, std::system_category()};
}

std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& file) {
    OwnedFile fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(system_error(errno));
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(system_error(errno));
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Undoes the octal escapes (\040 for a space) of a mountinfo field.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            auto octal = field.substr(i + 1, 3);
            if (octal.find_first_not_of("01234567") == std::string_view::npos) {
                out +=
                    static_cast<char>(((octal[0] - '0') << 6) | ((octal[1] - '0') << 3) | (octal[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

}  // namespace

std::optional<std::string> unified_cgroup_of(std::string_view proc_cgroup) {
    std::size_t at = 0;
    while (at < proc_cgroup.size()) {
        std::size_t end = proc_cgroup.find('\n', at);
        if (end == std::string_view::npos) end = proc_cgroup.size();
        auto line = proc_cgroup.substr(at, end - at);
        if (line.starts_with("0::/")) return std::string(line.substr(3));
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<UnifiedCgroupMount> find_unified_mount(std::string_view mountinfo) {
    std::size_t at = 0;
    while (at < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', at);
        if (end == std::string_view::npos) end = mountinfo.size();
        auto fields = split_spaces(mountinfo.substr(at, end - at));
        at = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        if (fields.size() < 5 || separator + 1 >= fields.size()) continue;
        if (fields[separator + 1] != "cgroup2") continue;
        return UnifiedCgroupMount{unescape_mount_field(fields[4]), unescape_mount_field(fields[3])};
    }
    return std::nullopt;
}

std::expected<std::filesystem::path, std::error_code> memory_min_file(const UnifiedCgroupMount& mount,
                                                                      std::string_view cgroup) {
    std::string_view relative = cgroup;
    if (mount.root != "/") {
        // Only a subtree is mounted: the cgroup must lie inside it.
        if (!relative.starts_with(mount.root)) return std::unexpected(system_error(ENOENT));
        relative.remove_prefix(mount.root.size());
        if (!relative.empty() && relative.front() != '/') return std::unexpected(system_error(ENOENT));
    }
    std::filesystem::path file = mount.mount_point;
    std::size_t at = 0;
    while (at < relative.size()) {
        std::size_t end = relative.find('/', at);
        if (end == std::string_view::npos) end = relative.size();
        auto part = relative.substr(at, end - at);
        if (part == "..") return std::unexpected(system_error(EINVAL));
        if (!part.empty() && part != ".") file /= std::string(part);
        at = end + 1;
    }
    return file / "memory.min";
}

std::error_code write_memory_min(const std::filesystem::path& file, std::uint64_t bytes) {
    OwnedFile fd(::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return system_error(errno == ENOENT ? EOPNOTSUPP : errno);
    char text[24];
    auto [end, ignored] = std::to_chars(text, text + sizeof text - 1, bytes);
    *end++ = '\n';
    const auto size = static_cast<std::size_t>(end - text);
    for (;;) {
        ssize_t put = ::write(fd.get(), text, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return system_error(errno);
        // A control file takes the value in one write or not at all.
        if (static_cast<std::size_t>(put) != size) return system_error(EIO);
        return {};
    }
}

std::error_code set_minimum_working_set(const ProcessHandle& process, std::uint64_t bytes) {
    auto proc_cgroup = read_small_file("/proc/" + std::to_string(process.id()) + "/cgroup");
    if (!proc_cgroup) return proc_cgroup.error();
    // The process we read about must be the one the handle names, not a later one with its id.
    if (::syscall(SYS_pidfd_send_signal, process.descriptor(), 0, nullptr, 0U) != 0)
        return system_error(errno);

    auto cgroup = unified_cgroup_of(*proc_cgroup);
    if (!cgroup) return system_error(EOPNOTSUPP);
    auto mountinfo = read_small_file("/proc/self/mountinfo");
    if (!mountinfo) return mountinfo.error();
    auto mount = find_unified_mount(*mountinfo);
    if (!mount) return system_error(EOPNOTSUPP);
    auto file = memory_min_file(*mount, *cgroup);
    if (!file) return file.error();
    return write_memory_min(*file, bytes);
}

}  // namespace vantrel::platform
