// Where the server's program, its application folder and the user's data folder are.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel {

struct InstallLayout {
    std::filesystem::path node_exe;  // <payload>/node/node, or the bare name "node"
    std::filesystem::path app_dir;   // holds src/server.js; the server's working folder
    std::filesystem::path data_dir;  // the user's data; may not exist yet
    bool installed = false;          // found in an installed payload (not a source tree)
};

// The program file name of the server's runtime inside a payload.
inline constexpr const char* NODE_PROGRAM_FILE = "node";

// Resolves the layout afresh, settling a staged payload update first. The failure is a message
// for the user. `remember_choice` is true only for the supervisor's start step.
std::expected<InstallLayout, std::string> resolve_install_layout(bool remember_choice);

// The same, from an explicit install folder and source-tree root (what the plain form takes
// from the executable's location and the build); for tests and tools.
struct InstallSearch {
    std::filesystem::path install_dir;
    std::optional<std::filesystem::path> vantrel_home;  // $VANTREL_HOME
    std::filesystem::path build_time_root;
};
std::expected<InstallLayout, std::string> resolve_install_layout_in(const InstallSearch& search,
                                                                    bool remember_choice);

bool folder_has_data(const std::filesystem::path& folder);
std::optional<std::filesystem::path> find_data_near(const std::filesystem::path& folder);
std::optional<std::filesystem::path> read_data_folder_hint();
void remember_data_folder(const std::filesystem::path& folder);

}  // namespace vantrel
