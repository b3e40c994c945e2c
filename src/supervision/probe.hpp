// The one test of whether the local server answers.
#pragma once

#include <string_view>

namespace vantrel {

inline constexpr std::string_view PROBE_REQUEST =
    "GET /api/boot HTTP/1.0\r\nHost: 127.0.0.1:4317\r\nConnection: close\r\n\r\n";

// True when 127.0.0.1:4317 accepts a connection and its reply begins with "HTTP/". Blocks for
// at most 2 s to connect, 2 s to send and 5 s per receive.
bool probe_server();

}  // namespace vantrel
