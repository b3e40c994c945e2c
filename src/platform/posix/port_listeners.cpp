// Who listens on a loopback port, from the kernel's socket tables in /proc/net/tcp and tcp6.
//
// The tables are those of this process's network namespace, and their owners are given in this
// process's user namespace (an owner it cannot name reads as the overflow id, never as ours).
#include "platform/platform.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <set>
#include <string>
#include <vector>

// In glibc since 2.36; its <sys/pidfd.h> lacks C linkage for C++.
extern "C" int pidfd_send_signal(int pidfd, int signal, siginfo_t* info, unsigned int flags);

namespace vantrel::platform {

namespace {

constexpr std::string_view LISTEN_STATE = "0A";

struct Listener {
    std::uint32_t owner = 0;
    std::uint64_t inode = 0;
};

template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base) {
    Number value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The words of an address as the table prints them: each 32-bit word of the address as it lies
// in memory, read as a number of this machine and written in hexadecimal.
std::optional<std::vector<std::uint32_t>> parse_address_words(std::string_view hex) {
    if (hex.size() % 8 != 0) return std::nullopt;
    std::vector<std::uint32_t> words;
    for (std::size_t at = 0; at < hex.size(); at += 8) {
        auto word = parse_number<std::uint32_t>(hex.substr(at, 8), 16);
        if (!word) return std::nullopt;
        words.push_back(*word);
    }
    return words;
}

// Whether a socket bound to this address takes connections to 127.0.0.1: bound to it, or to
// every address. An IPv6 socket on every address takes them unless it is IPv6-only, which the
// table does not tell: it counts.
bool takes_ipv4_loopback(const std::vector<std::uint32_t>& words) {
    if (words.size() == 1) return words[0] == htonl(INADDR_LOOPBACK) || words[0] == htonl(INADDR_ANY);
    if (words.size() != 4) return false;
    const bool any = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    const bool mapped_loopback =
        words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) && words[3] == htonl(INADDR_LOOPBACK);
    return any || mapped_loopback;
}

// The listening sockets of one table that take connections to 127.0.0.1:port. A table that does
// not exist (no IPv6 in this kernel) has none.
std::error_code add_listeners(const char* table, std::uint16_t port, std::vector<Listener>& found) {
    auto content = read_regular_file(table);
    if (!content) return content.error() == std::errc::no_such_file_or_directory ? std::error_code() : content.error();
    std::string_view rest(*content);
    bool header = true;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (std::exchange(header, false)) continue;

        // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
        std::array<std::string_view, 10> fields;
        std::size_t count = 0;
        while (count < fields.size()) {
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            if (line.empty()) break;
            auto space = line.find(' ');
            fields[count++] = line.substr(0, space);
            line.remove_prefix(space == std::string_view::npos ? line.size() : space);
        }
        if (count < fields.size()) return std::make_error_code(std::errc::illegal_byte_sequence);
        if (fields[3] != LISTEN_STATE) continue;

        const std::string_view local = fields[1];
        auto colon = local.find(':');
        if (colon == std::string_view::npos) return std::make_error_code(std::errc::illegal_byte_sequence);
        auto local_port = parse_number<std::uint16_t>(local.substr(colon + 1), 16);
        auto words = parse_address_words(local.substr(0, colon));
        auto owner = parse_number<std::uint32_t>(fields[7], 10);
        auto inode = parse_number<std::uint64_t>(fields[9], 10);
        if (!local_port || !words || !owner || !inode) return std::make_error_code(std::errc::illegal_byte_sequence);
        if (*local_port == port && takes_ipv4_loopback(*words)) found.push_back({*owner, *inode});
    }
    return {};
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
    if (listeners->empty()) return ListenerOwner::nobody;
    // A socket's owner is the user that created it (its file-system id).
    const auto self = static_cast<std::uint32_t>(::geteuid());
    for (const auto& listener : *listeners)
        if (listener.owner != self) return ListenerOwner::another_user;
    return ListenerOwner::current_user;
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
