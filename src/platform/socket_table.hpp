// The text of a Linux socket table (/proc/net/tcp, /proc/net/tcp6), read for the listeners of a
// loopback port. Linux reads it from /proc; the Windows build reads the same text under Wine,
// which tells no socket's owner through the Windows API.
#pragma once

#include "platform/platform.hpp"

#include <cstdint>
#include <expected>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantrel::platform {

struct TableListener {
    std::uint32_t owner = 0;  // the user id that created the socket
    std::uint64_t inode = 0;
};

// Who holds the listeners found: nobody, only `user`, or another user too.
ListenerOwner owner_of_listeners(const std::vector<TableListener>& listeners, std::uint32_t user);

// Adds the listening sockets of the table that take connections to 127.0.0.1:port: bound to it,
// or to every address (an IPv6 socket on every address counts: the table does not tell whether
// it is IPv6-only). An error for text that is not such a table.
std::error_code add_loopback_listeners(std::string_view table, std::uint16_t port, std::vector<TableListener>& found);

}  // namespace vantrel::platform
