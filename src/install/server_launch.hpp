// Starting the local server with its environment and its two logs.
#pragma once

#include "install/install_layout.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantrel {

// A log above this size is moved aside to "<name>.old" when a launch opens it.
inline constexpr std::uintmax_t SERVER_LOG_ROTATE_BYTES = 5 * 1024 * 1024;
// The beginning of the line that every launch writes into both logs.
inline constexpr std::string_view SERVER_LOG_HEADER_MARK = "=== Vantrel server starting";

// "=== Vantrel server starting (app 0.0.173, unix time N) ===\n"; N is 0 before 1970.
std::string server_log_header(std::int64_t unix_seconds);

// The server's environment: the shell's own `base`, with the contract's variables added or
// replaced for this layout.
std::vector<std::string> server_environment(const InstallLayout& layout, std::vector<std::string> base);

// Starts `node_exe src/server.js` in `app_dir` in a session of its own, so that it outlives the
// shell; if that start fails, once more without. Creates the data folder when it is missing (and
// marks it with new-install). Does not wait for the server. The error is the system's.
std::expected<platform::Process, std::error_code> launch_server(const InstallLayout& layout);

// Opens a log of the data folder for appending, after moving it aside when it is above 5 MiB,
// and writes the header line into it.
std::expected<platform::OwnedFile, std::error_code> open_server_log(const std::filesystem::path& data_dir,
                                                                    std::string_view file_name);

// What the server wrote to server-error.log since the latest launch's header line (the whole
// log when it holds none; empty when it cannot be read or is not UTF-8).
std::string error_log_since_latest_start(const std::filesystem::path& data_dir);

// "Could not start Vantrel: " and the error's text with its number.
std::string launch_failure_message(const std::error_code& error);

}  // namespace vantrel
