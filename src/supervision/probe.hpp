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

// Whether anything holds 127.0.0.1:4317, answering or not: only a refused connection says that
// nothing listens there (a connection that cannot be made within 2 s counts as held).
bool server_port_held();
bool port_held(std::uint16_t port);

}  // namespace vantrel
