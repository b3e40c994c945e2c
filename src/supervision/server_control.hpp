// Operations on the local server as a whole process, found through runtime.lock.
#pragma once

#include "install/install_layout.hpp"
#include "platform/platform.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace vantrel {

// At most one restart runs at a time in the process.
extern std::atomic<bool> restart_in_progress;

std::optional<platform::ProcessId> read_server_pid(const InstallLayout& layout);
void stop_server(const InstallLayout& layout);
bool server_process_alive(const InstallLayout& layout);
bool server_outdated(const InstallLayout& layout);
std::expected<void, std::string> wait_for_server_start(const InstallLayout& layout,
                                                       platform::Process& process,
                                                       std::chrono::seconds limit);
std::string describe_start_failure(const InstallLayout& layout);
std::expected<void, std::string> restart_local_server(const InstallLayout& layout);

}  // namespace vantrel
