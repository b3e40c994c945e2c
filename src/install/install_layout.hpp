// Where the server's program, its application folder and the user's data folder are.
//
// Paths are built by appending components to a known folder (the executable's folder, an
// environment variable, the hinted folder); ".." stays as written and nothing is normalised.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct InstallLayout {
    std::filesystem::path node_exe;  // <payload>/node/node, or the bare name "node"
    std::filesystem::path app_dir;   // holds src/server.js; the server's working folder
    std::filesystem::path data_dir;  // the user's data; may not exist yet
    bool installed = false;          // found in an installed payload (not a source tree)
};

// The program file name of the server's runtime inside a payload.
#ifdef _WIN32
inline constexpr const char* NODE_PROGRAM_FILE = "node.exe";
#else
inline constexpr const char* NODE_PROGRAM_FILE = "node";
#endif
// The bare program name that a source tree runs, left to the system's program search.
inline constexpr const char* NODE_SEARCH_NAME = "node";

// The failures that resolving can report, as the user reads them.
inline constexpr std::string_view FILES_MISSING_MESSAGE = "Vantrel files are missing. Reinstall Vantrel.";
inline constexpr std::string_view UPDATE_BUSY_MESSAGE =
    "Vantrel is being updated right now. Open it again once the update has finished.";
inline constexpr std::string_view NO_DATA_FOLDER_MESSAGE =
    "Vantrel cannot find a folder for your data: no home folder is known for your user.";
// The message for an update that could neither finish nor be undone.
std::string update_failed_message(std::string_view detail);
// The message for an update lock whose folder someone else could have prepared.
std::string untrusted_lock_folder_message(std::string_view folder);

// Resolves the layout afresh, settling a staged payload update first. The failure is a message
// for the user. `remember_choice` is true only for the supervisor's start step (the start-up
// form): it also records the default data folder when there is no usable hint. The layout's
// folders are absolute: a relative VANTREL_HOME or hint means the current folder's, and the
// server, which runs in app_dir, must find the same data folder as the shell.
std::expected<InstallLayout, std::string> resolve_install_layout(bool remember_choice);

// The same, from an explicit install folder and source-tree candidates (what the plain form takes
// from the executable's location, $VANTREL_HOME and the build); for tests and tools.
struct InstallSearch {
    std::filesystem::path install_dir;
    std::optional<std::filesystem::path> vantrel_home;  // $VANTREL_HOME
    std::filesystem::path build_time_root;
};
std::expected<InstallLayout, std::string> resolve_install_layout_in(const InstallSearch& search,
                                                                    bool remember_choice);

// The data folder of an installed payload, as an absolute path: the default folder
// ($XDG_DATA_HOME/Vantrel, else .local/share/Vantrel in the home folder) or what the hint file
// leads to. Writes the hint file back where the rules say so. Never inside the payload, which the
// next update deletes: without any home folder it fails with NO_DATA_FOLDER_MESSAGE.
std::expected<std::filesystem::path, std::string> resolve_data_folder(bool remember_choice);

// accounts.json or desk.sqlite in the folder is an existing file.
bool folder_has_data(const std::filesystem::path& folder);
// The first of F, F/.local, F/Vantrel that holds data.
std::optional<std::filesystem::path> find_data_near(const std::filesystem::path& folder);
// The folder already serves as a data folder: it holds a file the shell or the server puts into
// every data folder it uses (new-install, runtime.lock, server.version, window.key), though the
// server may not have written accounts.json or desk.sqlite yet, or ever.
bool folder_serves_as_data_folder(const std::filesystem::path& folder);

// The hint file: $HOME/.vantrel/data-folder.txt.
std::optional<std::filesystem::path> data_folder_hint_file();
std::optional<std::filesystem::path> read_data_folder_hint();
// Replaces the hint file whole with the folder's path as UTF-8, when reading it back names the
// same folder (a name that is not UTF-8, holds a line break or ends in white space cannot be
// written). Every failure is ignored; false when nothing was written.
bool remember_data_folder(const std::filesystem::path& folder);

// The hint a file's bytes hold: the file must be valid UTF-8; its first line counts, with white
// space trimmed at both ends and then any U+FEFF at its start removed. Empty means no hint.
std::optional<std::string> parse_data_folder_hint(std::string_view file_bytes);

// False for a root such as "/", which has no parent folder to keep a data folder beside.
bool folder_has_parent(const std::filesystem::path& folder);
// The same folder when compared component by component: a trailing separator or a doubled
// one makes no difference.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vantrel
