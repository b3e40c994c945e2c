#include "install/install_layout.hpp"
#include "install/file_checks.hpp"

#include "install/missing_runtime.hpp"
#include "install/payload_update.hpp"
#include "install/server_contract.hpp"
#include "install/utf8_text.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <vector>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DATA_FOLDER_NAME = "Vantrel";
constexpr std::string_view HINT_FOLDER = ".vantrel";
constexpr std::string_view HINT_FILE = "data-folder.txt";

bool is_accepted_payload(const fs::path& payload) {
    return is_file(payload / "node" / NODE_PROGRAM_FILE) &&
           is_file(payload / "app" / server_contract::SCRIPT_FOLDER / server_contract::SCRIPT_FILE);
}

// The whole file, or nothing when it is not a regular file we can read. Never blocks on a pipe.
std::optional<std::string> read_regular_file(const fs::path& file) {
    auto content = platform::read_regular_file(file);
    if (!content) return std::nullopt;
    return std::move(*content);
}

// The current folder's path for a relative one; nothing else is resolved or normalised.
fs::path made_absolute(const fs::path& path) {
    std::error_code error;
    auto result = fs::absolute(path, error);
    return error ? path : result;
}

// Never in a payload: an update deletes the payload it replaces, and all that is in it.
std::optional<fs::path> default_data_folder() {
    auto root = platform::user_data_root();
    if (!root) return std::nullopt;
    return made_absolute(*root / DATA_FOLDER_NAME);
}

// The hint's text for a folder, when reading it back names the same folder.
std::optional<std::string> hint_text_for(const fs::path& folder) {
    std::string text = platform::path_to_utf8(folder);
    auto back = parse_data_folder_hint(text);
    if (!back || *back != text || platform::path_from_utf8(*back) != folder) return std::nullopt;
    return text;
}

void forget_data_folder_hint() {
    if (auto file = data_folder_hint_file()) (void)platform::delete_file(*file);
}

// Where a hint that names an existing folder leads.
fs::path choose_in_hinted_folder(const fs::path& hinted) {
    if (auto near = find_data_near(hinted)) return *near;

    bool listed_anything = false;
    std::vector<std::string> subfolders;  // UTF-8, so that byte order is code-point order
    std::error_code error;
    fs::directory_iterator it(hinted, error);
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
        listed_anything = true;
        std::error_code entry_error;
        auto status = it->symlink_status(entry_error);
        if (!entry_error && fs::is_directory(status))
            subfolders.push_back(platform::path_to_utf8(it->path().filename()));
    }
    // Ordinal order: the bytes of UTF-8 names sort as their code points do.
    std::sort(subfolders.begin(), subfolders.end());
    for (const auto& name : subfolders)
        if (auto near = find_data_near(hinted / platform::path_from_utf8(name))) return *near;

    // The folder a previous start chose, before its server wrote any data: without this, every
    // start would take its Vantrel subfolder and leave the last one's files behind.
    if (folder_serves_as_data_folder(hinted)) return hinted;
    if (!listed_anything && folder_has_parent(hinted)) return hinted;
    return hinted / DATA_FOLDER_NAME;
}

// Components that carry meaning: no empty one from a trailing separator, no "." past the first.
std::vector<fs::path> meaningful_components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (part.empty()) continue;
        if (part == "." && !parts.empty()) continue;
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

std::string untrusted_lock_folder_message(std::string_view folder) {
    std::string message = "Vantrel cannot use the folder of its update lock, ";
    message += folder;
    message += ": it must be a folder of your own that no one else can change.";
    return message;
}

std::string update_failed_message(std::string_view detail) {
    std::string message = "Vantrel could not finish its last update or put the previous version back (";
    message += detail;
    message += "). Run the Vantrel installer again; your data is kept.";
    return message;
}

bool folder_has_data(const fs::path& folder) {
    return is_file(folder / server_contract::ACCOUNTS_FILE) ||
           is_file(folder / server_contract::DESK_DATABASE_FILE);
}

std::optional<fs::path> find_data_near(const fs::path& folder) {
    for (auto candidate : {folder, folder / ".local", folder / DATA_FOLDER_NAME})
        if (folder_has_data(candidate)) return candidate;
    return std::nullopt;
}

bool folder_serves_as_data_folder(const fs::path& folder) {
    for (auto name : {server_contract::NEW_INSTALL_MARK, server_contract::RUNTIME_LOCK,
                      server_contract::SERVER_VERSION_FILE, server_contract::WINDOW_KEY_FILE})
        if (is_file(folder / name)) return true;
    return false;
}

std::optional<std::string> parse_data_folder_hint(std::string_view file_bytes) {
    if (!utf8::is_valid(file_bytes)) return std::nullopt;
    std::string_view line = file_bytes.substr(0, file_bytes.find('\n'));
    if (line.size() < file_bytes.size() && line.ends_with('\r')) line.remove_suffix(1);
    // Trim first, then drop byte-order marks: spaces after a mark stay part of the path.
    while (!line.empty()) {
        auto first = utf8::decode_first(line);
        if (!utf8::is_white_space(first.code_point)) break;
        line.remove_prefix(first.length);
    }
    while (!line.empty()) {
        auto last = utf8::decode_last(line);
        if (last.length == 0 || !utf8::is_white_space(last.code_point)) break;
        line.remove_suffix(last.length);
    }
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    while (line.starts_with(byte_order_mark)) line.remove_prefix(byte_order_mark.size());
    // No file name can hold a NUL; such a hint would name a shorter path than it says.
    if (line.empty() || line.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(line);
}

std::optional<fs::path> data_folder_hint_file() {
    auto home = platform::user_home_folder();
    if (!home) return std::nullopt;
    return *home / HINT_FOLDER / HINT_FILE;
}

std::optional<fs::path> read_data_folder_hint() {
    auto file = data_folder_hint_file();
    if (!file) return std::nullopt;
    auto content = read_regular_file(*file);
    if (!content) return std::nullopt;
    auto hint = parse_data_folder_hint(*content);
    if (!hint) return std::nullopt;
    return platform::path_from_utf8(*hint);
}

bool remember_data_folder(const fs::path& folder) {
    auto file = data_folder_hint_file();
    if (!file) return false;
    // A hint that would read back as another folder would lose this one.
    auto text = hint_text_for(folder);
    if (!text) return false;
    if (platform::create_folder_with_parents(file->parent_path())) return false;
    return !platform::replace_file(*file, *text);
}

bool folder_has_parent(const fs::path& folder) {
    for (const auto& part : folder.relative_path())
        if (!part.empty() && part != ".") return true;
    return false;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    return a.root_name() == b.root_name() && a.has_root_directory() == b.has_root_directory() &&
           meaningful_components(a.relative_path()) == meaningful_components(b.relative_path());
}

std::expected<fs::path, std::string> resolve_data_folder(bool remember_choice) {
    auto found_default = default_data_folder();
    if (!found_default) return std::unexpected(std::string(NO_DATA_FOLDER_MESSAGE));
    const fs::path& default_folder = *found_default;
    auto hint = read_data_folder_hint();
    if (!hint) {
        if (folder_has_data(default_folder) || remember_choice) remember_data_folder(default_folder);
        return default_folder;
    }
    *hint = made_absolute(*hint);
    if (!is_folder(*hint)) {
        if (!remember_choice) return *hint;
        // No hint means the default as well, for a default the hint cannot name.
        if (!remember_data_folder(default_folder)) forget_data_folder_hint();
        return default_folder;
    }
    fs::path chosen = choose_in_hinted_folder(*hint);
    // A folder the hint cannot name is found again through the hint as it is.
    if (!same_folder(chosen, *hint)) remember_data_folder(chosen);
    return chosen;
}

std::expected<InstallLayout, std::string> resolve_install_layout_in(const InstallSearch& search,
                                                                    bool remember_choice) {
    // Made absolute once, here: everything below is built from these.
    const fs::path install_dir = made_absolute(search.install_dir);
    auto outcome = apply_staged_payload(install_dir, NODE_PROGRAM_FILE);
    switch (outcome.kind) {
        case PayloadUpdateOutcome::Kind::busy:
            return std::unexpected(std::string(UPDATE_BUSY_MESSAGE));
        case PayloadUpdateOutcome::Kind::untrusted_lock_folder:
            return std::unexpected(untrusted_lock_folder_message(outcome.detail));
        case PayloadUpdateOutcome::Kind::failed:
            return std::unexpected(update_failed_message(outcome.detail));
        case PayloadUpdateOutcome::Kind::nothing_to_do:
        case PayloadUpdateOutcome::Kind::committed:
        case PayloadUpdateOutcome::Kind::rolled_back:
            break;
    }

    std::optional<fs::path> missing_runtime;
    for (auto payload : {install_dir / PAYLOAD_FOLDER, install_dir / ".." / "Resources" / PAYLOAD_FOLDER,
                         install_dir / ".." / "lib" / DATA_FOLDER_NAME / PAYLOAD_FOLDER}) {
        if (!is_accepted_payload(payload)) {
            if (!missing_runtime) missing_runtime = missing_payload_runtime(payload);
            continue;
        }
        auto data_dir = resolve_data_folder(remember_choice);
        if (!data_dir) return std::unexpected(std::move(data_dir.error()));
        InstallLayout layout;
        layout.node_exe = payload / "node" / NODE_PROGRAM_FILE;
        layout.app_dir = payload / "app";
        layout.data_dir = std::move(*data_dir);
        layout.installed = true;
        return layout;
    }
    // An installed shell whose payload lacks only its runtime is not a developer's: no source tree
    // stands in for it (its data would land among the installed files).
    if (missing_runtime) return std::unexpected(missing_runtime_message(*missing_runtime));

    std::vector<fs::path> roots;
    if (search.vantrel_home && !search.vantrel_home->empty())
        roots.push_back(made_absolute(*search.vantrel_home));
    if (!search.build_time_root.empty()) roots.push_back(made_absolute(search.build_time_root));
    for (const auto& root : roots) {
        if (!is_file(root / server_contract::SCRIPT_FOLDER / server_contract::SCRIPT_FILE)) continue;
        InstallLayout layout;
        layout.node_exe = NODE_SEARCH_NAME;
        layout.app_dir = root;
        layout.data_dir = root / ".local";
        layout.installed = false;
        return layout;
    }
    return std::unexpected(std::string(FILES_MISSING_MESSAGE));
}

std::expected<InstallLayout, std::string> resolve_install_layout(bool remember_choice) {
    auto executable = platform::current_executable();
    if (!executable || !executable->has_parent_path())
        return std::unexpected(std::string(FILES_MISSING_MESSAGE));
    InstallSearch search;
    search.install_dir = executable->parent_path();
    if (auto home = platform::environment_variable("VANTREL_HOME"))
        search.vantrel_home = platform::path_from_utf8(*home);
    search.build_time_root = VANTREL_SOURCE_TREE_ROOT;
    return resolve_install_layout_in(search, remember_choice);
}

}  // namespace vantrel
