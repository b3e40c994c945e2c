#include "supervision/server_control.hpp"

#include "config/shell_identity.hpp"
#include "install/server_contract.hpp"
#include "install/server_launch.hpp"
#include "install/utf8_text.hpp"
#include "supervision/probe.hpp"
#include "supervision/startup_error.hpp"

#include <charconv>
#include <deque>
#include <thread>

namespace vantrel {

std::atomic<bool> restart_in_progress{false};

namespace {

using namespace std::chrono_literals;

constexpr auto POLL_WHILE_STARTING = 250ms;
constexpr auto POLL_WHILE_FALLING_SILENT = 200ms;
constexpr auto FALL_SILENT_LIMIT = 5s;
constexpr auto SHORT_GRACE = 2s;
constexpr std::string_view STACK_FRAME_PREFIX = "at ";
// A process's start and a file's last write are kept by different clocks of different
// resolutions (ticks of 10 ms for a Linux process): a server may seem to have started a moment
// after it wrote its lock.
constexpr auto START_CLOCK_SLACK = 1s;

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    // A folder or anything else in the file's place reads as no file.
    auto content = platform::read_regular_file(file);
    if (!content) return std::nullopt;
    return std::move(*content);
}

bool valid_utf8(std::string_view text) {
    return utf8::is_valid(text);
}

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim(std::string_view text) {
    for (;;) {
        auto first = utf8::decode_first(text);
        if (!first.valid || !utf8::is_white_space(first.code_point)) break;
        text.remove_prefix(first.length);
    }
    for (;;) {
        auto last = utf8::decode_last(text);
        if (last.length == 0 || !utf8::is_white_space(last.code_point)) break;
        text.remove_suffix(last.length);
    }
    return text;
}

// What the server wrote since its latest start; an unreadable log (a folder in its place makes
// the stream library throw) reads as nothing.
std::string log_since_latest_start(const InstallLayout& layout) {
    try {
        return error_log_since_latest_start(layout.data_dir);
    } catch (const std::exception&) {
        return {};
    }
}

std::filesystem::path error_log_path(const InstallLayout& layout) {
    return layout.data_dir / server_contract::SERVER_ERROR_LOG;
}

// What one probe settles while a server starts: our server answers, or another user's program
// holds the port, where ours can never listen. Nothing while neither.
std::optional<std::expected<void, std::string>> verdict(ServerAnswer answer) {
    if (answer == ServerAnswer::ours) return std::expected<void, std::string>{};
    if (answer == ServerAnswer::not_ours) return std::unexpected(std::string(PORT_HELD_BY_ANOTHER_USER_MESSAGE));
    return std::nullopt;
}

}  // namespace

// ---- Finding and stopping the server process -------------------------------------------------

std::optional<platform::ProcessId> parse_server_pid(std::string_view text) {
    if (!valid_utf8(text)) return std::nullopt;
    text = trim(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    platform::ProcessId pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return pid;
}

std::optional<platform::ProcessId> read_server_pid(const InstallLayout& layout) {
    auto text = read_whole_file(layout.data_dir / server_contract::RUNTIME_LOCK);
    if (!text) return std::nullopt;
    return parse_server_pid(*text);
}

std::optional<platform::ProcessHandle> open_layout_server(const InstallLayout& layout) {
    auto pid = read_server_pid(layout);
    if (!pid) return std::nullopt;
    auto lock_written = platform::file_last_written(layout.data_dir / server_contract::RUNTIME_LOCK);
    if (!lock_written) return std::nullopt;
    // Held from here on: what is read below belongs to the process that is stopped.
    auto process = platform::open_process(*pid, platform::ProcessAccess::inspect_and_stop);
    if (!process) return std::nullopt;
    auto identity = platform::process_identity(*process);
    if (!identity) return std::nullopt;

    auto program = platform::resolve_program(layout.node_exe);
    if (!program || !platform::same_file(identity->program, *program)) return std::nullopt;
    if (identity->working_folder && !platform::same_file(*identity->working_folder, layout.app_dir))
        return std::nullopt;
    // The process that holds the server's listener is the server, whatever the clocks say.
    if (auto holds = platform::holds_loopback_listener(*process, server_contract::PORT); holds && *holds)
        return std::move(*process);
    // Otherwise by the clocks: a process that started after the lock was written has only been
    // handed the id since. A lock written in the future tells that the wall clock was set back
    // since, and then the order of the two can no longer be told.
    if (*lock_written > std::chrono::system_clock::now() + START_CLOCK_SLACK) return std::nullopt;
    if (identity->started > *lock_written + START_CLOCK_SLACK) return std::nullopt;
    return std::move(*process);
}

void stop_server(const InstallLayout& layout) {
    if (auto server = open_layout_server(layout)) platform::kill_process_tree(*server);
}

bool server_process_alive(const InstallLayout& layout) {
    auto server = open_layout_server(layout);
    return server && platform::process_exists(server->id());
}

bool server_outdated(const InstallLayout& layout) {
    if (!layout.installed) return false;
    auto text = read_whole_file(layout.data_dir / server_contract::SERVER_VERSION_FILE);
    if (!text || !valid_utf8(*text)) return true;
    return trim(*text) != SHELL_VERSION;
}

// ---- Waiting for a fresh server ----------------------------------------------------------------

ServerWaitSeams ServerWaitSeams::real() {
    return {
        .probe = [] { return probe_own_server(); },
        .now = [] { return std::chrono::steady_clock::now(); },
        .sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
        .port_held = [] { return server_port_held(); },
    };
}

std::expected<void, std::string> wait_for_server_start(const InstallLayout& layout,
                                                       platform::Process& process,
                                                       std::chrono::seconds limit) {
    auto seams = ServerWaitSeams::real();
    // Once it runs, the server writes runtime.lock and window.key into the data folder: such a
    // write ends the sleep between two probes, so that the next probe follows at once. The poll
    // goes on as it is; without a watch it is all there is.
    auto watch = platform::watch_folder_writes(
        layout.data_dir,
        {std::string(server_contract::RUNTIME_LOCK), std::string(server_contract::WINDOW_KEY_FILE)});
    if (watch)
        seams.sleep = [&watch](std::chrono::milliseconds duration) {
            if (!watch->wait(duration)) std::this_thread::sleep_for(duration);
        };
    return wait_for_server_start(
        layout, [&process] { return process.has_exited(); }, limit, seams);
}

std::expected<void, std::string> wait_for_server_start(const InstallLayout& layout,
                                                       const ExitQuestion& has_exited,
                                                       std::chrono::seconds limit,
                                                       const ServerWaitSeams& seams) {
    const auto deadline = seams.now() + limit;
    if (auto done = verdict(seams.probe())) return *done;
    for (;;) {
        auto exited = has_exited();
        if (exited && *exited) break;
        if (seams.now() > deadline)
            return std::unexpected("Vantrel did not start. See " +
                                   platform::path_to_utf8(error_log_path(layout)));
        seams.sleep(POLL_WHILE_STARTING);
        if (auto done = verdict(seams.probe())) return *done;
    }

    // The process ended. A server that found another one in its place leaves the rest of the
    // time to that one; otherwise a short grace covers a server that answered just as it ended.
    std::chrono::steady_clock::duration grace = SHORT_GRACE;
    bool waiting_for_other_server = false;
    if (log_since_latest_start(layout).find(server_contract::ALREADY_RUNNING) != std::string::npos) {
        auto now = seams.now();
        auto left = now < deadline ? std::chrono::floor<std::chrono::seconds>(deadline - now) : 0s;
        if (left >= 3s) {
            grace = left;
            waiting_for_other_server = true;
        }
    }
    const auto grace_end = seams.now() + grace;
    while (seams.now() < grace_end) {
        if (auto done = verdict(seams.probe())) return *done;
        // Once nothing holds the port any more, the other server has gone and no answer can come:
        // the failure is told now, not minutes later, and the next restart may follow.
        if (waiting_for_other_server && !seams.port_held()) break;
        seams.sleep(POLL_WHILE_STARTING);
    }
    if (auto done = verdict(seams.probe())) return *done;
    return std::unexpected(describe_start_failure(layout));
}

std::string describe_start_failure(const InstallLayout& layout) {
    return describe_start_failure(log_since_latest_start(layout), error_log_path(layout));
}

std::string describe_start_failure(std::string_view log_since_start, const std::filesystem::path& error_log) {
    constexpr std::size_t LINES_SHOWN = 4;
    std::deque<std::string_view> kept;
    while (!log_since_start.empty()) {
        auto end = log_since_start.find('\n');
        std::string_view line = log_since_start.substr(0, end);
        log_since_start.remove_prefix(end == std::string_view::npos ? log_since_start.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.starts_with(STACK_FRAME_PREFIX)) continue;
        kept.push_back(line);
        if (kept.size() > LINES_SHOWN) kept.pop_front();
    }
    if (kept.empty()) return "Vantrel stopped while starting. See " + platform::path_to_utf8(error_log);
    std::string message = "Vantrel stopped while starting:";
    for (auto line : kept) {
        message += '\n';
        message += line;
    }
    return message;
}

// ---- Restarting ----------------------------------------------------------------------------------

RestartSteps RestartSteps::real() {
    return {
        .stop = [](const InstallLayout& layout) { stop_server(layout); },
        .launch = [](const InstallLayout& layout) { return launch_server(layout); },
        .wait_for_start =
            [](const InstallLayout& layout, platform::Process& process) {
                return wait_for_server_start(layout, process, SERVER_START_LIMIT);
            },
        .wait = ServerWaitSeams::real(),
    };
}

std::expected<void, std::string> restart_local_server(const InstallLayout& layout) {
    return restart_local_server(layout, RestartSteps::real());
}

std::expected<void, std::string> restart_local_server(const InstallLayout& layout,
                                                      const RestartSteps& steps) {
    if (restart_in_progress.exchange(true)) return std::unexpected(std::string(ALREADY_RESTARTING_MESSAGE));

    std::expected<void, std::string> result;
    try {
        steps.stop(layout);

        // The old server may take a moment to let go of the port; the restart goes on regardless.
        const auto deadline = steps.wait.now() + FALL_SILENT_LIMIT;
        auto answer = steps.wait.probe();
        while (answer == ServerAnswer::ours && steps.wait.now() < deadline) {
            steps.wait.sleep(POLL_WHILE_FALLING_SILENT);
            answer = steps.wait.probe();
        }

        if (answer == ServerAnswer::not_ours) {
            // Where another user's program holds the port, no server of ours could listen.
            result = std::unexpected(std::string(PORT_HELD_BY_ANOTHER_USER_MESSAGE));
        } else if (auto process = steps.launch(layout); !process) {
            result = std::unexpected(launch_failure_message(process.error()));
        } else {
            result = steps.wait_for_start(layout, *process);
            process->release();  // the server keeps running; runtime.lock finds it again
        }
    } catch (const std::exception& error) {
        // The flag must never stay set: no later restart could run.
        result = std::unexpected(std::string("Vantrel could not restart: ") + error.what());
    }

    restart_in_progress = false;
    last_startup_error::set(result ? std::string() : result.error());
    return result;
}

}  // namespace vantrel
