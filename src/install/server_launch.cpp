#include "install/server_launch.hpp"

#include "config/shell_identity.hpp"
#include "install/server_contract.hpp"
#include "install/utf8_text.hpp"

#include <chrono>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// Every missing parent is made too; an existing folder is fine, anything else in its place is the
// system's "already exists". New folders are private to the user: they hold the user's data.
using platform::create_folder_with_parents;

std::error_code ensure_data_folder(const fs::path& data_dir) {
    std::error_code attributes_error;
    (void)fs::status(data_dir, attributes_error);
    if (attributes_error) {
        if (auto error = create_folder_with_parents(data_dir)) return error;
        // The mark of the launch that made the folder; nobody depends on it being there.
        if (auto mark = platform::open_truncated(data_dir / server_contract::NEW_INSTALL_MARK))
            (void)platform::write_all(*mark, "1");
        return {};
    }
    return create_folder_with_parents(data_dir);
}

void set_variable(std::vector<std::string>& environment, std::string_view name, std::string_view value) {
    std::string entry(name);
    entry += '=';
    entry += value;
    for (auto& existing : environment) {
        if (existing.size() > name.size() && existing.compare(0, name.size(), name) == 0 &&
            existing[name.size()] == '=') {
            existing = std::move(entry);
            return;
        }
    }
    environment.push_back(std::move(entry));
}

std::int64_t unix_time_now() {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

struct ServerLogs {
    platform::OwnedFile output;
    platform::OwnedFile error;
};

std::expected<ServerLogs, std::error_code> open_both_logs(const fs::path& data_dir) {
    ServerLogs logs;
    auto output = open_server_log(data_dir, server_contract::SERVER_LOG);
    if (!output) return std::unexpected(output.error());
    logs.output = std::move(*output);
    auto error = open_server_log(data_dir, server_contract::SERVER_ERROR_LOG);
    if (!error) return std::unexpected(error.error());
    logs.error = std::move(*error);
    return logs;
}

}  // namespace

std::string server_log_header(std::int64_t unix_seconds) {
    std::string header(SERVER_LOG_HEADER_MARK);
    header += " (app ";
    header += SHELL_VERSION;
    header += ", unix time ";
    header += std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
    header += ") ===\n";
    return header;
}

std::vector<std::string> server_environment(const InstallLayout& layout, std::vector<std::string> base) {
    set_variable(base, server_contract::ENV_DATA_DIR, platform::path_to_utf8(layout.data_dir));
    set_variable(base, server_contract::ENV_PORT, server_contract::PORT_TEXT);
    if (!layout.installed) return base;
    set_variable(base, server_contract::ENV_LINKS, server_contract::LINK_SCHEME);
    set_variable(base, server_contract::ENV_VERSION, SHELL_VERSION);
    if (auto executable = platform::current_executable())
        set_variable(base, server_contract::ENV_EXE, platform::path_to_utf8(*executable));
    if (auto home = platform::user_home_folder())
        set_variable(base, server_contract::ENV_CLONE_DIR,
                     platform::path_to_utf8(*home / server_contract::CLONE_FOLDER_NAME));
    return base;
}

std::expected<platform::OwnedFile, std::error_code> open_server_log(const fs::path& data_dir,
                                                                    std::string_view file_name) {
    const fs::path file = data_dir / file_name;
    std::error_code error;
    auto size = fs::file_size(file, error);
    if (!error && size > SERVER_LOG_ROTATE_BYTES) {
        fs::path aside = file;
        aside += ".old";
        // A failed move leaves the large log in use; the launch goes on.
        std::error_code ignored;
        fs::rename(file, aside, ignored);
    }
    auto log = platform::open_for_append(file);
    if (!log) return std::unexpected(log.error());
    (void)platform::write_all(*log, server_log_header(unix_time_now()));
    return log;
}

std::expected<platform::Process, std::error_code> launch_server(const InstallLayout& layout) {
    if (auto error = ensure_data_folder(layout.data_dir)) return std::unexpected(error);

    auto logs = open_both_logs(layout.data_dir);
    if (!logs) return std::unexpected(logs.error());

    platform::SpawnRequest request;
    request.program = layout.node_exe;
    request.arguments = {std::string(server_contract::SCRIPT_ARGUMENT)};
    request.working_folder = layout.app_dir;
    request.environment = server_environment(layout, platform::current_environment());
    request.stdin_from_null = true;
    request.standard_output = &logs->output;
    request.standard_error = &logs->error;
    request.detach = true;
    if (auto process = platform::spawn(request)) return process;

    // The detached start failed: once more in our own session, with freshly opened logs.
    logs = open_both_logs(layout.data_dir);
    if (!logs) return std::unexpected(logs.error());
    request.standard_output = &logs->output;
    request.standard_error = &logs->error;
    request.detach = false;
    return platform::spawn(request);
}

std::string error_log_since_latest_start(const fs::path& data_dir) {
    auto content = platform::read_regular_file(data_dir / server_contract::SERVER_ERROR_LOG);
    if (!content || !utf8::is_valid(*content)) return {};
    const std::string& text = *content;
    auto header = text.rfind(SERVER_LOG_HEADER_MARK);
    if (header == std::string::npos) return text;
    auto line_end = text.find('\n', header);
    if (line_end == std::string::npos) return {};
    return text.substr(line_end + 1);
}

std::string launch_failure_message(const std::error_code& error) {
    return "Could not start Vantrel: " + platform::error_text(error) + " (os error " +
           std::to_string(error.value()) + ")";
}

}  // namespace vantrel
