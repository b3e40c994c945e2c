// Starting the local server with its environment and its two logs.
#pragma once

#include "install/install_layout.hpp"
#include "platform/platform.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantrel {

// The server's environment: the shell's own `base`, with the contract's variables added or
// replaced for this layout.
std::vector<std::string> server_environment(const InstallLayout& layout,
                                            std::vector<std::string> base);

std::expected<platform::Process, std::error_code> launch_server(const InstallLayout& layout);

std::expected<platform::OwnedFile, std::error_code> open_server_log(
    const std::filesystem::path& data_dir, std::string_view file_name);

// What the server wrote to server-error.log since the latest launch's header line.
std::string error_log_since_latest_start(const std::filesystem::path& data_dir);

// "Could not start Vantrel: " and the error's text with its number.
std::string launch_failure_message(const std::error_code& error);

}  // namespace vantrel
