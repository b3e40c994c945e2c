// Operations on the local server as a whole process, found through runtime.lock. All of them
// block the calling thread; none may run on the UI thread.
#pragma once

#include "install/install_layout.hpp"
#include "platform/platform.hpp"
#include "supervision/probe.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel {

// At most one restart runs at a time in the process: true exactly while one runs.
extern std::atomic<bool> restart_in_progress;

inline constexpr std::string_view ALREADY_RESTARTING_MESSAGE = "Vantrel is already restarting.";
inline constexpr std::chrono::seconds SERVER_START_LIMIT{360};

// The process id in runtime.lock: decimal digits with an optional "+", white space around them
// allowed, at most 4294967295. Anything else, or no readable file, names no process.
std::optional<platform::ProcessId> read_server_pid(const InstallLayout& layout);
std::optional<platform::ProcessId> parse_server_pid(std::string_view text);

// Kills the process tree of the server that runtime.lock names and waits until it is gone.
// runtime.lock outlives its server and its id may have passed to any program since: only the
// layout's own server is stopped (see open_layout_server).
void stop_server(const InstallLayout& layout);

// The process that runtime.lock names, held so that its id cannot pass to another process, when
// it is the layout's server: it runs the layout's node program, in the layout's application
// folder where the system tells a process's folder, and it holds the listener of the server's
// port or, by the clocks, started before runtime.lock was last written. Anything else is not our
// server. The listener makes a live server survive a step of the wall clock.
std::optional<platform::ProcessHandle> open_layout_server(const InstallLayout& layout);

// Whether the layout's server (see open_layout_server) still runs. A process that has ended (a
// zombie included) is gone, and so is one that is not the server: an id in runtime.lock that has
// passed to another program would otherwise pass for a busy server and hold off the restart for
// minutes.
bool server_process_alive(const InstallLayout& layout);

// Only an installed layout can be outdated: server.version missing, unreadable or other than
// this shell's version.
bool server_outdated(const InstallLayout& layout);

// How the waits see time and the server. The defaults are the real ones; tests replace them.
struct ServerWaitSeams {
    std::function<ServerAnswer()> probe;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Whether anything still holds the server's port, answering or not.
    std::function<bool()> port_held;

    static ServerWaitSeams real();
};

// Asks, without waiting, whether the launched process has ended; an error when the question fails.
using ExitQuestion = std::function<std::expected<bool, std::error_code>()>;

// Waits until a freshly launched server answers. The process is only asked whether it exited,
// never waited on or killed. A server that ended because another one runs leaves the rest of the
// time to that one, for as long as something holds the port. Another user's program on the port
// ends the wait at once with PORT_HELD_BY_ANOTHER_USER_MESSAGE: it is never counted as ours.
std::expected<void, std::string> wait_for_server_start(const InstallLayout& layout,
                                                       platform::Process& process,
                                                       std::chrono::seconds limit);
std::expected<void, std::string> wait_for_server_start(const InstallLayout& layout,
                                                       const ExitQuestion& has_exited,
                                                       std::chrono::seconds limit,
                                                       const ServerWaitSeams& seams);

// The message for a launched server that ended while starting, from its error log.
std::string describe_start_failure(const InstallLayout& layout);
// The same from the log's text since the latest start and the log's path.
std::string describe_start_failure(std::string_view log_since_start, const std::filesystem::path& error_log);

// Stops the server, launches a new one and waits for it. Refused at once while another restart
// runs. Stores its outcome in last_startup_error (empty on success) unless refused.
std::expected<void, std::string> restart_local_server(const InstallLayout& layout);

// The steps of a restart, replaceable in tests. The defaults are the real ones.
struct RestartSteps {
    std::function<void(const InstallLayout&)> stop;
    std::function<std::expected<platform::Process, std::error_code>(const InstallLayout&)> launch;
    // Waits for the launched process; the real step is wait_for_server_start.
    std::function<std::expected<void, std::string>(const InstallLayout&, platform::Process&)> wait_for_start;
    ServerWaitSeams wait;  // for the old server falling silent

    static RestartSteps real();
};
std::expected<void, std::string> restart_local_server(const InstallLayout& layout, const RestartSteps& steps);

}  // namespace vantrel
