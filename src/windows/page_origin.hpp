// Whose page a window shows, told from the address the engine reports for it.
#pragma once

#include <string_view>

namespace vantrel {

inline constexpr int LOCAL_SERVER_PORT = 4317;

// A page of the local server, on any port: scheme http and host 127.0.0.1.
bool is_local_server_page(std::string_view url);

// A page of the local server on its own port: the same, with the explicit port 4317.
bool is_local_server_origin(std::string_view url);

}  // namespace vantrel
