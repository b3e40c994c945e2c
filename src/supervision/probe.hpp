// The one test of whether the local server answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace vantrel {

inline constexpr std::string_view PROBE_REQUEST =
    "GET /api/boot HTTP/1.0\r\nHost: 127.0.0.1:4317\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view PROBE_REPLY_PREFIX = "HTTP/";
inline constexpr std::chrono::milliseconds PROBE_CONNECT_LIMIT{2000};
inline constexpr std::chrono::milliseconds PROBE_SEND_LIMIT{2000};
inline constexpr std::chrono::milliseconds PROBE_RECEIVE_LIMIT{5000};

// True when 127.0.0.1:4317 accepts a connection and its reply begins with "HTTP/". Blocks for
// at most 2 s to connect, 2 s to send and 5 s per receive. Any thread; no shared state.
bool probe_server();

// The same test against another loopback port; the request is the same 67 bytes.
bool probe_server_on_port(std::uint16_t port);

// What the shell may make of 127.0.0.1:4317. Every user of the machine shares the port: an
// answer counts only when the listener is this user's, since the shell sends the window key and
// its windows there.
enum class ServerAnswer {
    none,      // nothing of this user's answers
    ours,      // the server answers, and every listener on the port is this user's
    not_ours,  // another user's program holds the port, answering or not, or one whose owner
               // cannot be told
};

inline constexpr std::string_view PORT_HELD_BY_ANOTHER_USER_MESSAGE =
    "Port 4317 is in use by another user's program. Vantrel cannot start until it is free.";

// The probe for a server the shell may count as its own: the listener's owner is asked before
// the probe (nothing is sent to another user's program) and again after an answer (the answer
// came from the user's own listener). Any thread; no shared state.
ServerAnswer probe_own_server();
ServerAnswer probe_own_server_on_port(std::uint16_t port);

// Whether every listener on 127.0.0.1:4317 is this user's; false when nothing listens there or
// when that cannot be told. Cheap enough for the UI thread (one read of the system's tables).
bool server_port_is_ours();

// Whether anything holds 127.0.0.1:4317, answering or not: only a refused connection says that
// nothing listens there (a connection that cannot be made within 2 s counts as held).
bool server_port_held();
bool port_held(std::uint16_t port);

}  // namespace vantrel
