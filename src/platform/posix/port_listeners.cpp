// Who listens on a loopback port, from the kernel's socket tables in /proc/net/tcp and tcp6.
//
// The tables are those of this process's network namespace, and their owners are given in this
// process's user namespace (an owner it cannot name reads as the overflow id, never as ours).
#include "platform/platform.hpp"
#include "platform/socket_table.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

// In glibc since 2.36; its <sys/pidfd.h> lacks C linkage for C++.
extern "C" int pidfd_send_signal(int pidfd, int signal, siginfo_t* info, unsigned int flags);

namespace vantrel::platform {

namespace {

using Listener = TableListener;

// A table that does not exist (no IPv6 in this kernel) has none.
std::error_code add_listeners(const char* table, std::uint16_t port, std::vector<Listener>& found) {
    auto content = read_regular_file(table);
    if (!content) return content.error() == std::errc::no_such_file_or_directory ? std::error_code() : content.error();
    return add_loopback_listeners(*content, port, found);
}

std::expected<std::vector<Listener>, std::error_code> loopback_listeners(std::uint16_t port) {
    std::vector<Listener> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
        if (auto error = add_listeners(table, port, found)) return std::unexpected(error);
    return found;
}

}  // namespace

std::expected<ListenerOwner, std::error_code> loopback_listener_owner(std::uint16_t port) {
    auto listeners = loopback_listeners(port);
    if (!listeners) return std::unexpected(listeners.error());
    // A socket's owner is the user that created it (its file-system id).
    return owner_of_listeners(*listeners, static_cast<std::uint32_t>(::geteuid()));
}

std::expected<bool, std::error_code> holds_loopback_listener(const ProcessHandle& process, std::uint16_t port) {
    auto listeners = loopback_listeners(port);
    if (!listeners) return std::unexpected(listeners.error());
    std::set<std::string> sockets;
    for (const auto& listener : *listeners) sockets.insert("socket:[" + std::to_string(listener.inode) + "]");
    if (sockets.empty()) return false;

    const std::string folder = "/proc/" + std::to_string(process.id()) + "/fd";
    std::error_code error;
    bool holds = false;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code unreadable;  // a descriptor closed meanwhile
        auto target = std::filesystem::read_symlink(it->path(), unreadable);
        if (!unreadable && sockets.contains(target.native())) {
            holds = true;
            break;
        }
    }
    if (error) return std::unexpected(error);
    // What was read through the id belongs to the held process only while that one still runs.
    if (::pidfd_send_signal(process.descriptor(), 0, nullptr, 0) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    return holds;
}

}  // namespace vantrel::platform
